// Report of the core library's general exception: the message box of its message id.
#include "core/error/yerror.h"
#include "core/sched/slotset.h"

#if __has_include("core/sched/brngeneral.h") // the exception lives with the slot set
void xBrnGeneral::Report() const {
    yError box(MessageId(), 0);
}
#endif
