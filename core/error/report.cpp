// Report of the core library's general exception: the message box of its message id.
#include "core/error/yerror.h"
#include "core/sched/brngeneral.h"

void xBrnGeneral::Report() const {
    yError box(MessageId(), 0);
}
