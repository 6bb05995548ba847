// REFRESH.EXE: the login, the upgrade circuit, the query, the description and the download.
#include <cstring>

#include "core/error/yerror.h"
#include "net/circuit/callback.h"
#include "net/css/css.h"
#include "net/dcircuit/dcircuit.h"
#include "upgrade/kvasystm.h"
#include "upgrade/refresh.h"
#include "win16/dialogs.h"
#include "win16/kernel.h"
#include "win16/msgbox.h"
#include "win16/user.h"

namespace {

// Runs the server side of the upgrade as numbered steps that start an operation and return instead
// of blocking. A step function marks its field in the shared state as 2, arms a callback with the
// current step and starts the operation; the completion records 1 for success or 3 for failure and
// posts the same step again, which then picks its branch from that field. Replies go from the wait
// callback to the read callback into the held reply, and DispatchServerReply moves them on to the
// slot for their type. The request, its callback and the reply slots belong to the shared state,
// so each is deleted or handed on before it is replaced.
constexpr uint16_t kMaxBlock = 4097; // a 4,096-byte message stored whole

// Indexed by ShowCommError, whose range check repeats the size 14 as a literal, and by the mapping
// in PresentLibraryMessage. Inserting an entry in the middle shifts the texts that both of them
// choose.
const char* const kCommMessages[14] = {
    "no error",
    "A communications error has occurred.",
    "Your connection to the server has been interrupted.",
    "Unable to connect to Veltrin at this time.",
    "Your modem is not responding.  Please check your modem and telephone line.",
    "The application you requested is unavailable at this time.",
    "This version of Veltrin cannot connect to the specified server.",
    "The Port or Host address is not set in your .INI file.",
    "Veltrin can't initialize the communication susbystem. Please close other applications.",
    "Your login could not be completed.  Please try again.",
    "Connection was not successful.",
    "Your password is incorrect. Please try again.",
    "Veltrin server unavailable at this time. Please try again later.",
    "Veltrin client cannot connect in a reasonable amount of time. Please try again.",
};

// Set by ShowCommError and cleared when ConnectUpgradeServer starts a connection, so that
// OnStackStartFailed does not put a second box on top of one already shown for the same attempt.
bool g_commBoxShown = false;

// The line is already up for the client that started the upgrade.
int16_t LineIsUp() {
    return 0;
}

// The step whose operation a completion belongs to is reposted, never whatever ran last.
class UpgradeCallback : public yCircuitCallback {
public:
    // Must be called just before the operation starts: lastStep may have moved on by the time the
    // completion arrives.
    void Arm() { step_ = G().lastStep; }
    void Notify(int16_t status, int16_t size, void* buffer) override {
        // Set before Completed posts the step, because CheckWrittenRequest and WriteNotified look
        // at it to tell this completion from others.
        notified = true;
        lastStatus = status;
        // Any completion, failed ones included, restarts the period that WatchdogExpired measures.
        G().lastActivity = GetTickCount();
        Completed(status, size, buffer);
    }
    // Arm does not clear this, so an object used for a second write would look finished at once;
    // WriteRequest therefore creates a new callback for each write.
    bool notified = false;
    int16_t lastStatus = 0;

protected:
    virtual void Completed(int16_t status, int16_t size, void* buffer) = 0;
    // Posts with kStatusContinue, not kStatusStart, so an exchange carries on from its sub-state
    // instead of going back to 15 and building its request again.
    void Repeat() { PostUpgradeStep(step_, kStatusContinue); }
    int16_t step_ = -1;
};

// State 1 lets OpenUpgradeCircuit move on to step 104; state 3 takes it to its default branch,
// which resets the state to 0 and fails.
class UpgradeOpenCallback : public UpgradeCallback {
    void Completed(int16_t status, int16_t, void*) override {
        RecordStatus("Open callback, status=%Xx", static_cast<unsigned>(status & 0xFFFF));
        G().circuitState = status == 0 ? 1 : 3;
        Repeat();
    }
};

class UpgradeCloseCallback : public UpgradeCallback {
    void Completed(int16_t status, int16_t, void*) override {
        RecordStatus("circuit close callback, status=%Xx", static_cast<unsigned>(status & 0xFFFF));
        // A wait left pending on the closed circuit must not count any more, or
        // WaitForServerMessage would refuse to start one on the next circuit.
        G().waitPending = false;
        G().circuitState = status == 0 ? 0 : 3;
        Repeat();
    }
};

class UpgradeReadCallback : public UpgradeCallback {
    void Completed(int16_t status, int16_t size, void*) override {
        UpgradeState& g = G();
        // The reply is the expanded message: exactly size bytes of it are valid.
        if (status == 0 && size > 0 && size <= 4096 && g.reply) {
            // The cast loses nothing, since size is between 1 and 4096 here.
            g.reply->SetReceived(static_cast<uint16_t>(size));
            g.readState = 1;
        } else {
            RecordStatus("Read Error RC=%Xx", static_cast<unsigned>(status & 0xFFFF));
            g.readState = 3;
            // Without a buffer and with readState 3, the exchange that is posted next fails rather
            // than parsing a partly filled message.
            delete g.reply;
            g.reply = nullptr;
        }
        Repeat();
    }
};

// First half of receiving: a waiting block only announces its length, so success starts the read
// and leaves it to the read callback to wake the step. Failure has no read to follow, so it posts
// the step itself.
class UpgradeWaitCallback : public UpgradeCallback {
    void Completed(int16_t status, int16_t size, void*) override {
        UpgradeState& g = G();
        g.waitPending = false;
        // A block is read exactly by its length: 1 to 4,097 bytes.
        if (status == 0 && size > 0 && size <= kMaxBlock && g.circuit) {
            delete g.reply;
            g.reply = new ServerMessage(4096);
            // Set before Read is called, so that a completion arriving during the call is not
            // overwritten by the pending mark.
            g.readState = 2;
            static_cast<UpgradeCallback*>(g.readCb)->Arm();
            g.circuit->Read(g.readCb, g.reply->Data(), size);
            // The step is not posted here, as there is no reply for it to take until the read
            // completes.
            return;
        }
        RecordStatus("Error Waiting for host RC=%Xx", static_cast<unsigned>(status & 0xFFFF));
        g.readState = 3;
        delete g.reply;
        g.reply = nullptr;
        Repeat();
    }
};

} // namespace

// Declared outside the unnamed namespace because finish.cpp also names this type, in WriteNotified
// and for the callback of the ABANDON write.
class UpgradeWriteCallback : public UpgradeCallback {
    void Completed(int16_t status, int16_t, void*) override {
        if (status != 0)
            RecordStatus("Error Writing RC=%Xx", static_cast<unsigned>(status & 0xFFFF));
        // One field serves request writes and the ABANDON write alike, which is why
        // CheckWrittenRequest also consults the status kept in its own callback.
        G().writeState = status == 0 ? 1 : 3;
        Repeat();
    }
};

namespace {

void WaitForServerMessage() {
    UpgradeState& g = G();
    // At most one wait is outstanding, and none starts while a reply is held, being read or has
    // failed, since readState is then 1, 2 or 3.
    if (g.waitPending || g.readState != 0 || !g.circuit) return;
    // Marked before the call: a completion that came during WaitForMessage would clear the flag,
    // and setting it afterwards would block later waits.
    g.waitPending = true;
    static_cast<UpgradeCallback*>(g.waitCb)->Arm();
    g.circuit->WaitForMessage(g.waitCb);
}

// Takes the held reply: -1 when there is none, else its type.
int16_t DispatchServerReply(int16_t& outcome) {
    UpgradeState& g = G();
    if (!g.reply) {
        WaitForServerMessage();
        return -1;
    }
    ServerMessage* r = g.reply;
    // Ownership passes to r here. From this point exactly one of two things happens: a slot keeps
    // the message, or it is deleted below when kept is false.
    g.reply = nullptr;
    int16_t type = r->GetType();
    bool kept = true;
    switch (type) {
    case kMsgDescription:
        // A later description replaces the earlier one, so the total that ShowPercent uses follows
        // the newest message.
        delete g.description;
        g.description = r;
        break;
    case kMsgFilePod:
    case kMsgPodPiece:
        delete g.piece;
        g.piece = r;
        break;
    case kMsgXferStatus:
        delete g.transfer;
        g.transfer = r;
        break;
    case kMsgIgnored:
        kept = false;
        break;
    case kMsgQueryReply:
        delete g.updateId;
        g.updateId = nullptr;
        // A non-zero query status or an absent identifier leaves updateId null, and that null is
        // what QueryUpdate takes as a failed query.
        if (r->GetQueryStatus() == 0 && r->IdPlace()) g.updateId = new ItemId(r->IdPlace());
        kept = false;
        break;
    default:
        // An unexpected type fails the step, yet the read state is still reset below and the type
        // is still returned.
        outcome = kFailed;
        kept = false;
        break;
    }
    if (!kept) delete r;
    // Must precede the call below, which returns at once unless readState is 0. With it the next
    // wait is already out while the caller handles this message.
    g.readState = 0;
    WaitForServerMessage();
    return type;
}

// State 8 of the exchanges: the request's write has completed.
void CheckWrittenRequest(int16_t& subState, int16_t& outcome) {
    UpgradeState& g = G();
    UpgradeWriteCallback*& cb = g.requestCb;
    UpgradeCallback* c = cb;
    if (c && !c->notified) {
        outcome = kPending; // another completion came first; the write is still out
        return;
    }
    // The shared writeState may hold the result of a different write, so the status kept by this
    // request's own callback has the last word on failure.
    if (c && g.writeState == 1 && c->lastStatus != 0) g.writeState = 3;
    // The callback and the message are deleted only after the completion has come, so the circuit
    // no longer has a write that refers to them.
    delete c;
    cb = nullptr;
    delete g.request;
    g.request = nullptr;
    if (g.writeState == 3) {
        outcome = kFailed;
        subState = 3;
        return;
    }
    // For a write that succeeded, writeState goes from 1 back to 0 and the sub-state from 8 to 9,
    // where the step waits for the reply.
    g.writeState = 0;
    subState = 9;
    outcome = kPending;
}

// Steps 1 to 3 common to 104, 105 and 107; false when the step is done with.
bool ExchangeReady(LPARAM lParam, int16_t& subState, int16_t& outcome, uint16_t cls) {
    UpgradeState& g = G();
    g.exchangeClass = cls;
    // The high word of lParam tells a fresh start from a wake-up. A start sets sub-state 15, which
    // builds and writes the request; a wake-up keeps the sub-state it finds.
    if (HIWORD(static_cast<DWORD>(lParam)) == kStatusStart) {
        if (g.errorState != 0) {
            outcome = kFailed;
            subState = 3;
            return false;
        }
        subState = 15;
    }
    // Checked on wake-ups too, because the session or the circuit may have dropped since the
    // request was written.
    if (g.connection != 1 || g.circuitState != 1 || !g.circuit) {
        outcome = kFailed;
        subState = 3;
        return false;
    }
    // With errorState -1 the step does nothing, and outcome stays as the caller set it.
    return g.errorState != -1;
}

void ShowPercent(uint32_t offset, uint16_t count) {
    UpgradeState& g = G();
    uint32_t total = g.description ? g.description->GetTotalSize() : 0;
    // No description, or one with a total of zero, means there is nothing to divide by, so the
    // text stays as it is.
    if (total == 0) return;
    // The product is formed in 64 bits, as a byte count above about 42.9 million times 100 no
    // longer fits in 32. With offset 4480, count 2240 and total 10000 the result is 672000 / 10000
    // = 67.
    auto percent = static_cast<int32_t>((static_cast<uint64_t>(offset) + count) * 100 / total);
    if (percent > 100) percent = 100;
    // Small pieces often leave the whole percentage unchanged; the dialog is then not redrawn.
    if (percent == g.lastPercent) return;
    RecordStatus("%d%% done", static_cast<int>(percent));
    // Shows the text that RecordStatus has just formatted into statusText, so nothing may record
    // another status between the two calls.
    SetProgressText(kProgressPercent, G().statusText);
    g.lastPercent = percent;
}

} // namespace

// Does for the session what the circuit callbacks do for the circuit: each event updates the
// connection state and posts the armed step. ConnectUpgradeServer, LogOffUpgradeServer and
// FinishUpgrade then act on that state.
class UpgradeComm : public CommEnvironment {
public:
    explicit UpgradeComm(const char* profile) : CommEnvironment(profile) {
        if (Css()) Css()->SetDialProc(LineIsUp);
    }
    void Connected(int16_t status) override {
        UpgradeState& g = G();
        g.lastActivity = GetTickCount();
        RecordStatus("Connect callback status = %Xx", static_cast<unsigned>(status & 0xFFFF));
        if (status == 0) {
            g.connection = 1;
            if (Css()) Css()->SetHangup(0);
        } else {
            RecordStatus("Error Connecting to Server RC=%d", status);
            // The failure is recorded before Disconnect is called, so an event raised by that call
            // already finds it in place.
            g.connection = 3;
            g.errorState = 3;
            if (Css()) {
                Css()->SetHangup(1);
                Css()->Disconnect(); // a session that is still up ends
            }
        }
        PostUpgradeStep(step_, kStatusContinue);
    }
    void Disconnected() override {
        UpgradeState& g = G();
        g.lastActivity = GetTickCount();
        // During step 101 a lost session is a failed login, state 3. In other steps it becomes 0:
        // a log-off sees that as finished, while an exchange fails because it needs state 1.
        g.connection = g.currentStep == 101 ? 3 : 0;
        PostUpgradeStep(step_, kStatusContinue);
    }
    void OnStackStartFailed(int16_t reason) override {
        if (!g_commBoxShown) ShowCommError(8);
        CommEnvironment::OnStackStartFailed(reason);
    }
    void Arm() { step_ = G().lastStep; }

private:
    // Until Arm is called, an event is posted to step 101.
    int16_t step_ = 101;
};

UpgradeComm* NewUpgradeComm(const char* profile) {
    return new UpgradeComm(profile);
}

// Lives here because deleting needs the complete class, which is defined in this source file.
// Clearing the pointer makes a second call harmless and lets UpgradeCss report that there is no
// session.
void DeleteUpgradeComm() {
    delete G().comm;
    G().comm = nullptr;
}

void ShowCommError(int entry) {
    // An index outside 0 to 13 falls back to the general communications error instead of reading
    // past the table.
    if (entry < 0 || entry >= 14) entry = 1;
    // Set before the box opens, since MessageBox runs a message loop and a stack failure may be
    // reported while it is on screen.
    g_commBoxShown = true;
    MessageBox(0, kCommMessages[entry], "Communications Error", MB_OK);
}

// Turns a library message number into a table entry: 13349 becomes 11, the wrong password text. A
// number without a case gives entry 1, the general error.
void PresentLibraryMessage(uint16_t id) {
    int entry;
    switch (id) {
    case 13291: entry = 8; break;  // the stack cannot start
    case 13344: entry = 9; break;  // login incomplete
    case 13349: entry = 11; break; // bad password
    case 13282: entry = 6; break;  // version refused
    case 13292: entry = 12; break; // server unavailable
    case 13297: entry = 13; break; // no call-back in time
    case 13279: entry = 3; break;  // unable to connect
    case 13287: entry = 7; break;  // port or host not set
    case 13281: entry = 5; break;  // application unavailable
    default: entry = 1; break;
    }
    ShowCommError(entry);
}

void CreateCallbacks() {
    UpgradeState& g = G();
    // Drops a former set first, so calling this twice leaks nothing. The request and ABANDON
    // callbacks are not created here; WriteRequest makes them when they are needed.
    DeleteCallbacks();
    g.openCb = new UpgradeOpenCallback;
    g.closeCb = new UpgradeCloseCallback;
    g.readCb = new UpgradeReadCallback;
    g.writeCb = new UpgradeWriteCallback;
    g.waitCb = new UpgradeWaitCallback;
}

// Call this only when no operation is outstanding, as the circuit would otherwise notify a deleted
// object. The two loops exist because the pointers have different types, and each pointer is
// cleared so that a repeated call does nothing.
void DeleteCallbacks() {
    UpgradeState& g = G();
    for (yCircuitCallback** c : {&g.openCb, &g.closeCb, &g.readCb, &g.waitCb}) {
        delete *c;
        *c = nullptr;
    }
    for (UpgradeWriteCallback** c : {&g.writeCb, &g.requestCb, &g.abandonCb}) {
        delete *c;
        *c = nullptr;
    }
}

// Takes the pointer by reference to clear the owner's copy as well; finish.cpp uses it because the
// callback class is not complete there.
void DropWriteCallback(UpgradeWriteCallback*& cb) {
    delete cb;
    cb = nullptr;
}

// The caller keeps ownership of m and must hold it until the write has completed. cb must be null
// on entry, since it is overwritten without a delete; the callers test for that first.
void WriteRequest(ServerMessage* m, UpgradeWriteCallback*& cb) {
    UpgradeState& g = G();
    cb = new UpgradeWriteCallback;
    cb->Arm();
    g.writeState = 2;
    g.circuit->Write(cb, m->Data(), static_cast<int16_t>(m->Size()));
}

bool WatchdogExpired() {
    UpgradeState& g = G();
    // A state of 2 means an operation is under way. A pending wait alone counts only in steps 104
    // to 107, because a wait is normally left open between messages and would otherwise look like
    // a stall.
    bool waiting = g.connection == 2 || g.circuitState == 2 || g.readState == 2 ||
                   g.writeState == 2 ||
                   (g.waitPending && (g.lastStep >= 104 && g.lastStep <= 107));
    // Steps 111 and 114 do local work, so silence from the server says nothing about them.
    if (!waiting || g.lastStep == 111 || g.lastStep == 114) return false;
    DWORD limit = WatchdogMs();
    // A limit of 0 turns the watchdog off. The unsigned subtraction stays right when the tick
    // count wraps: from 0xFFFFFF00 to 0x00000100 gives 512 ms.
    return limit != 0 && GetTickCount() - g.lastActivity > limit;
}

void ConnectUpgradeServer(LPARAM, int16_t& outcome) {
    UpgradeState& g = G();
    switch (g.connection) {
    case 0: {
        SetUpUpgradePaths();
        yCSS* css = g.comm ? g.comm->Css() : nullptr;
        if (!css) {
            ShowCommError(8); // the stack library cannot be loaded
            outcome = kFailed;
            return;
        }
        outcome = kPending;
        // State, step and box flag are all set before Connect, so an event raised inside that call
        // is neither lost nor overwritten.
        g.connection = 2;
        g.comm->Arm();
        g_commBoxShown = false;
        char user[32] = {}, password[32] = {};
        ReadLogin(user, sizeof user, password, sizeof password);
        css->Connect(user, password);
        // Clears the password through a volatile pointer, because the compiler may drop ordinary
        // writes to a buffer that is about to go out of scope.
        volatile char* p = password;
        for (size_t i = 0; i < sizeof password; ++i)
            p[i] = 0;
        break;
    }
    case 1:
        outcome = kDone;
        break;
    case 2:
        outcome = kPending;
        break;
    default:
        // State 3 is reported once as a failure and reset, so that a later call begins a new
        // connection.
        g.connection = 0;
        outcome = kFailed;
        break;
    }
}

void OpenUpgradeCircuit(int16_t& outcome) {
    UpgradeState& g = G();
    switch (g.circuitState) {
    case 0:
        RecordStatus("DBCATID = %04d", g.dbCatId);
        delete g.circuit;
        g.circuit = new yDCircuit(g.dbCatId);
        outcome = kPending;
        // Set before Open for the same reason as in the other operations: the callback may
        // overwrite it with 1 or 3 straight away.
        g.circuitState = 2;
        static_cast<UpgradeCallback*>(g.openCb)->Arm();
        g.circuit->Open(g.openCb);
        break;
    case 1:
        // The wait goes out before step 104 writes its query, so one is already in place when the
        // answer comes.
        WaitForServerMessage();
        outcome = kDone;
        GoToUpgradeStep(104);
        break;
    case 2:
        break;
    default:
        g.circuitState = 0;
        outcome = kFailed;
        break;
    }
}

namespace {

// Steps 104 and 105: write the request build makes, then take replies until one is what the
// step waits for (taken), and go on to the next step.
void Exchange(LPARAM lParam, int16_t& outcome, int16_t& sub, uint16_t cls, const char* name,
              ServerMessage* (*build)(), bool (*taken)(), int16_t next) {
    UpgradeState& g = G();
    if (!ExchangeReady(lParam, sub, outcome, cls)) return;
    switch (sub) {
    case 15:
        // A callback that still exists means an earlier request is not finished. Writing now would
        // overwrite the pointer to it, so the step fails instead.
        if (g.requestCb) {
            outcome = kFailed;
            sub = 3;
            return;
        }
        delete g.request;
        g.request = build();
        // Moved on before the write starts, so that its completion finds the step in state 8.
        sub = 8;
        outcome = kPending;
        WriteRequest(g.request, g.requestCb);
        break;
    case 8:
        CheckWrittenRequest(sub, outcome);
        break;
    case 9:
    case 10:
        if (g.readState == 0 && !g.reply) return; // woken by another completion: wait on
        if (g.readState != 1 || !g.reply) {
            outcome = kFailed;
            sub = 0;
            return;
        }
        DispatchServerReply(outcome);
        // taken looks at the result slot, not at the message type. The build function emptied that
        // slot, so a value left from an earlier exchange cannot pass for this answer.
        if (outcome == kFailed || !taken()) {
            outcome = kFailed;
            sub = 3;
            return;
        }
        outcome = kDone;
        sub = 0;
        GoToUpgradeStep(next);
        break;
    default:
        // Reached by a wake-up that comes after the step has ended, with sub at 0 or 3; outcome is
        // left untouched.
        RecordStatus("invalid %s: %d", name, sub);
        break;
    }
}

ServerMessage* BuildUpdateQuery() {
    UpgradeState& g = G();
    // Emptied before the query is built, so that a non-null identifier afterwards can only have
    // come from this query's reply.
    delete g.updateId;
    g.updateId = nullptr;
    auto* m = new ServerMessage(13);
    BuildQuery(*m, g.commandLine);
    return m;
}

ServerMessage* BuildDescriptionRequest() {
    UpgradeState& g = G();
    delete g.description;
    g.description = nullptr;
    auto* m = new ServerMessage(16);
    m->SetTypeAndClass(kMsgItemRequest, 2);
    m->SetWord4(1);
    // Without an identifier from the query a default ItemId is sent; the request is still built.
    m->SetId(g.updateId ? *g.updateId : ItemId());
    m->SetDataSize(64);
    return m;
}

} // namespace

void QueryUpdate(LPARAM lParam, int16_t& outcome) {
    // The answer: a QUERYREPLY with status 0, which leaves the update's identifier.
    Exchange(lParam, outcome, G().qryStatus, 1, "QryStatus", BuildUpdateQuery,
             [] { return G().updateId != nullptr; }, 105);
}

// The same exchange as the query, but with its own sub-state field, so a late wake-up for one step
// does not disturb the other.
void RequestPrimary(LPARAM lParam, int16_t& outcome) {
    Exchange(lParam, outcome, G().primaryStatus, 2, "PrimaryStatus", BuildDescriptionRequest,
             [] { return G().description != nullptr; }, 106);
}

void PrepareDownload(int16_t& outcome) {
    UpgradeState& g = G();
    outcome = kDone;
    // Once the request for the archive has been written, the download state must not be rebuilt
    // underneath it; the call then reports done without changing step.
    if (g.downloadStarted) return;
    delete g.download;
    g.download = new DownloadState;
    char path[300];
    std::snprintf(path, sizeof path, "%s\\REFRESHR.DAT", g.stagingDir);
    g.download->OpenDownloadState(path);
    // The version is given as -1 because it is not known yet; TakePiece records the real one when
    // a FILEPOD brings it.
    if (g.description)
        g.download->SetDownloadTarget(g.updateId, g.description->GetTotalSize(), -1,
                                      g.description->GetValue32());
    else
        g.download->SetDownloadTarget(g.updateId, 0, -1, 0);
    // Needs both the saved state and the new target, so it comes after the two calls above. Step
    // 107 reads the result through ResumeOffset.
    g.download->DecideResume();
    GoToUpgradeStep(107);
}

namespace {

// A piece of the archive: it must continue the bytes held and stay within the total.
int16_t TakePiece(UpgradeState& g) {
    ServerMessage* p = g.piece;
    DownloadState* d = g.download;
    bool pod = p->GetType() == kMsgFilePod;
    if (pod) {
        // The transfer starts again from the first byte.
        d->ResetDownloadState();
        d->SetDownloadTarget(g.updateId, p->GetTotalSize(),
                             static_cast<int16_t>(p->GetVersion()),
                             g.description ? g.description->GetValue32() : 0);
        // The resume record is written before the first data, so bytes on disk are not left
        // without a description of what they belong to.
        if (d->WriteResumeRecord() != 0) return kFailed;
    }
    RecordStatus(pod ? "FILEPOD" : "PODPIECE");
    uint16_t count = 0;
    const uint8_t* data = p->PieceData(&count);
    int64_t offset = p->GetPieceOffset();
    // With 2240 bytes held, only a piece at offset 2240 is accepted: a repeat at 0 or a gap up to
    // 4480 fails. With a total of 5000, a piece of 600 bytes at 4480 fails too, as it would end at
    // 5080.
    if (!data || count == 0 || offset != static_cast<int64_t>(d->BytesSoFar()) ||
        static_cast<uint64_t>(offset) + count > d->RecordedTotal())
        return kFailed;
    // A short write, such as on a full disk, counts as failure, since the next offset would no
    // longer match the file.
    if (d->AppendDownloadData(data, count) != count) return kFailed;
    ShowPercent(static_cast<uint32_t>(offset), count);
    return kPending;
}

} // namespace

void DownloadUpdate(LPARAM lParam, int16_t& outcome) {
    UpgradeState& g = G();
    // Keeps a nested call from working on the request, reply and download state while the outer
    // call is still using them; the nested one just reports pending.
    if (g.inDownload) {
        outcome = kPending;
        return;
    }
    g.inDownload = true;
    g.exchangeClass = 3;
    bool start = HIWORD(static_cast<DWORD>(lParam)) == kStatusStart;
    if (start) {
        // A second start after the request has gone out is refused, as it would ask for the
        // archive again in the middle of the transfer.
        if (g.downloadStarted || g.errorState != 0) {
            outcome = kFailed;
            g.downloadStatus = 0;
            g.inDownload = false;
            return;
        }
        g.downloadStatus = 15;
    }
    if (g.connection != 1 || g.circuitState != 1 || !g.circuit) {
        outcome = kFailed;
        g.downloadStatus = 0;
    } else if (g.errorState == 3 || g.downloadStatus == 3 || !g.download) {
        outcome = kFailed;
    } else {
        switch (g.downloadStatus) {
        case 15: {
            g.downloadStart = GetTickCount();
            if (g.requestCb) {
                outcome = kFailed;
                g.downloadStatus = 3;
                break;
            }
            delete g.request;
            delete g.piece;
            g.piece = nullptr;
            ItemId id = g.updateId ? *g.updateId : ItemId();
            uint32_t offset = g.download->ResumeOffset();
            // Offset 0 asks for the whole item. Otherwise the recorded version and value go along
            // with the offset and the rest still wanted: with 40000 of 100000 bytes held, that is
            // 60000.
            if (offset == 0) {
                g.request = new ServerMessage(16);
                g.request->SetTypeAndClass(kMsgItemRequest, 3);
                g.request->SetWord4(1);
                g.request->SetId(id);
                g.request->SetDataSize(2240);
            } else {
                g.request = new ServerMessage(26);
                g.request->SetTypeAndClass(kMsgResumeRequest, 3);
                g.request->SetId(id);
                g.request->SetVersion(static_cast<uint16_t>(g.download->RecordedVersion()));
                g.request->SetValue32(g.download->RecordedValue());
                g.request->SetPieceOffset(offset);
                g.request->SetRemaining(g.download->RecordedTotal() - offset);
            }
            g.downloadStatus = 8;
            outcome = kPending;
            WriteRequest(g.request, g.requestCb);
            break;
        }
        case 8:
            CheckWrittenRequest(g.downloadStatus, outcome);
            // From here on FinishUpgrade knows that the server is sending and gives it an ABANDON
            // if the run ends early.
            if (outcome != kFailed && g.downloadStatus == 9) g.downloadStarted = true;
            break;
        case 9:
        case 10: {
            // Only a reply that was read whole is taken; one still being read stays where the
            // circuit reads into it.
            if (g.readState != 1 || !g.reply) {
                outcome = kFailed;
                g.downloadStatus = 0;
                break;
            }
            int16_t type = DispatchServerReply(outcome);
            if (outcome != kFailed) {
                switch (type) {
                case kMsgDescription:
                    outcome = kPending;
                    break;
                case kMsgFilePod:
                case kMsgPodPiece:
                    // A piece that arrives after the archive is whole, or a dispatch that left no
                    // piece, fails the download.
                    if (g.download->Complete() || !g.piece) outcome = kFailed;
                    break;
                case kMsgXferStatus:
                    // The end of the transfer before the archive is whole is a failure.
                    outcome = g.transfer && (g.transfer->GetTransferStatus() & 0xFFFF) == 33 &&
                                      g.download->Complete()
                                  ? kAgain
                                  : kFailed;
                    break;
                default:
                    outcome = kFailed;
                    break;
                }
            }
            if (outcome == kFailed) {
                g.downloadStatus = 0;
                // Frees the state object; FinishUpgrade creates a new one when it finds none.
                delete g.download;
                g.download = nullptr;
            } else if (type == kMsgFilePod || type == kMsgPodPiece) {
                outcome = TakePiece(g);
                if (outcome == kFailed) {
                    g.downloadStatus = 0;
                } else {
                    g.downloadStatus = 9;
                }
            }
            // The piece and the transfer status serve for one pass only, whereas the description
            // stays for the percentage and the recorded value.
            delete g.piece;
            g.piece = nullptr;
            delete g.transfer;
            g.transfer = nullptr;
            break;
        }
        default:
            RecordStatus("invalid DownloadStatus: %d", g.downloadStatus);
            break;
        }
    }
    // Checked after each pass, so the last piece ends the step without waiting for a transfer
    // status. A kAgain set above for a good final status becomes kDone here as well.
    if (outcome != kFailed && g.download && g.download->Complete()) {
        outcome = kDone;
        g.downloadStatus = 0;
        g.downloadComplete = true;
        // Closed before step 111 is requested, because unpacking opens the same archive again for
        // reading.
        g.download->CloseDownloadFiles();
        if (g.errorState == 0) GoToUpgradeStep(111);
    }
    g.inDownload = false;
}

void CloseUpgradeCircuit(int16_t& outcome) {
    UpgradeState& g = G();
    switch (g.circuitState) {
    case 0:
        // Deleted only in state 0, when the close has completed or no circuit was open, so no
        // close is still running on the object.
        delete g.circuit;
        g.circuit = nullptr;
        outcome = kDone;
        GoToUpgradeStep(110);
        break;
    case 1:
        outcome = kPending;
        if (g.circuit) {
            g.circuitState = 2;
            static_cast<UpgradeCallback*>(g.closeCb)->Arm();
            g.circuit->Close(g.closeCb);
        } else {
            g.circuitState = 0;
            outcome = kDone;
        }
        break;
    case 2:
        break;
    default:
        g.circuitState = 0;
        outcome = kFailed;
        break;
    }
}

void LogOffUpgradeServer(int16_t& outcome) {
    UpgradeState& g = G();
    switch (g.connection) {
    case 0:
        DeleteUpgradeComm();
        outcome = kDone;
        GoToUpgradeStep(117);
        break;
    case 1:
        outcome = kPending;
        g.connection = 2;
        if (yCSS* css = g.comm ? g.comm->Css() : nullptr) {
            // Armed so that the Disconnected event posts this step again; it then finds state 0,
            // deletes the session and goes on to 117.
            g.comm->Arm();
            css->SetHangup(g.errorState != 0 ? 1 : 0);
            css->Disconnect();
        }
        break;
    case 2:
        RecordStatus("disconnect called while connect pending!");
        // State 2 means a connect or disconnect is still running, and a second Disconnect is not
        // started on top of it.
        outcome = kFailed;
        break;
    default:
        g.connection = 0;
        outcome = kFailed;
        break;
    }
}

// For the finish path.
void ArmComm() {
    // finish.cpp sees UpgradeComm only as an incomplete type, so it arms the session through this
    // function.
    if (G().comm) G().comm->Arm();
}

yCSS* UpgradeCss() {
    return G().comm ? G().comm->Css() : nullptr;
}

void ArmCallback(yCircuitCallback* cb) {
    // The cast relies on the argument being one of the objects from CreateCallbacks, which all
    // derive from UpgradeCallback.
    if (cb) static_cast<UpgradeCallback*>(cb)->Arm();
}

// False both for a missing callback and for a write still under way; FinishUpgrade tests the
// pointer first to tell the two apart.
bool WriteNotified(UpgradeWriteCallback* cb) {
    return cb && cb->notified;
}
