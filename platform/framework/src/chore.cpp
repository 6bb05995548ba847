#include "framework/chore.h"

#include "framework/application.h"

DEFINE_CLASS_IDENTITY(cChore, cObject)
DEFINE_CLASS_IDENTITY(cIdleChore, cChore)
DEFINE_CLASS_IDENTITY(cUrgentChore, cChore)

cChore::~cChore() {
    // A chore deleted while still listed must not be run again.
    if (cApplication* app = cApplication::Current(); app && app->HasChore(this))
        app->RemoveChore(this);
}

int cChore::Run() {
    return 0;
}

DWORD cIdleChore::IdleWait() {
    return WAIT_FOREVER;
}
