// The service registry, the scheduler set-up and the posted-message path.
#include <gtest/gtest.h>

#include "core/module/registry.h"
#include "core/sched/chore.h"
#include "core/sched/commsched.h"
#include "core/sched/notifier.h"
#include "core/sched/scheduler.h"
#include "core/sched/slotset.h"
#include "core/sched/subsystem.h"
#include "framework/application.h"
#include "win16/kernel.h"
#include "win16/module.h"
#include "win16/testhooks.h"

namespace {

// The registry is state shared by the whole test process, so the null checks here hold only while
// nothing registered elsewhere is left behind. That is why tests that register something clear it
// again before they end.
TEST(Registry, FreshLoadHoldsNothingAndSettersReturnTheirValue) {
    EXPECT_EQ(GetClientState(), nullptr);
    EXPECT_EQ(GetLog(), nullptr);
    EXPECT_EQ(GetApplication(), nullptr);
    EXPECT_EQ(GetCommSubsystem(), nullptr);
    EXPECT_EQ(GetSlotSet(), nullptr);
    EXPECT_EQ(GetScheduler(), nullptr);
    EXPECT_EQ(GetCommScheduler(), nullptr);
    EXPECT_EQ(GetIniFile(), nullptr);
    EXPECT_EQ(GetProgramDirectory(), nullptr);
    EXPECT_EQ(GetInstance(), 0);
    int state = 0;
    // The second argument is a made-up address that the test only passes along; the setter's
    // result is the first argument.
    EXPECT_EQ(SetClientState(&state, reinterpret_cast<void*>(0x1234)), &state);
    EXPECT_EQ(GetClientState(), &state);
    EXPECT_EQ(SetInstance(0x55), 0x55);
    EXPECT_EQ(GetInstance(), 0x55);
    SetClientState(nullptr);
    SetInstance(0);
}

TEST(Registry, CreateSchedulersFillsThreeEntriesOnceAndDestroyClearsThem) {
    cApplication app("t", 0, "");
    SetApplication(&app);
    CreateSchedulers(&app);
    ASSERT_NE(GetSlotSet(), nullptr);
    ASSERT_NE(GetScheduler(), nullptr);
    ASSERT_NE(GetCommScheduler(), nullptr);
    EXPECT_TRUE(app.HasChore(GetScheduler()));
    // Both schedulers are registered, but only the one from GetScheduler() is also a chore of the
    // application.
    EXPECT_FALSE(app.HasChore(GetCommScheduler()));
    yAsynScheduler* first = GetScheduler();
    // A second call must throw and leave the existing entries in place; the comparison with first
    // shows that the scheduler was not replaced.
    EXPECT_THROW(CreateSchedulers(&app), xGeneral);
    EXPECT_EQ(GetScheduler(), first);
    DestroySchedulers(&app);
    EXPECT_EQ(GetSlotSet(), nullptr);
    EXPECT_EQ(GetScheduler(), nullptr);
    EXPECT_EQ(GetCommScheduler(), nullptr);
    // first serves only as an address to look up here; the scheduler it pointed to must not be
    // used after DestroySchedulers.
    EXPECT_FALSE(app.HasChore(first));
    DestroySchedulers(&app); // nothing left to delete
    SetApplication(nullptr);
}

TEST(Registry, ApplicationObjectInTheCallersMemory) {
    // The application object is built inside this buffer, and a plain unsigned char array
    // guarantees no more than byte alignment, hence the alignas.
    alignas(cApplication) unsigned char memory[sizeof(cApplication)];
    cApplication* app = CreateApplicationObject("client", 7, "/B", memory);
    EXPECT_EQ(static_cast<void*>(app), static_cast<void*>(memory));
    EXPECT_STREQ(app->CommandLine(), "/B");
    EXPECT_EQ(app->Instance(), 7);
    DestroyApplicationObject(app, 1);
    // Null memory is refused with an exception; the function does not fall back to allocating the
    // object itself.
    EXPECT_THROW(CreateApplicationObject("x", 0, "", nullptr), xGeneral);
}

TEST(Registry, OrdinalsOfTheExportTable) {
    HINSTANCE core = GetModuleHandle("CORESVC");
    const Win16ModuleInfo* t = Win16ModuleTable(core);
    ASSERT_NE(t, nullptr);
    struct {
        uint16_t ordinal;
        FARPROC proc;
    } expect[] = {
        {432, reinterpret_cast<FARPROC>(&GetLog)},
        {239, reinterpret_cast<FARPROC>(&SetLog)},
        {167, reinterpret_cast<FARPROC>(&CreateSchedulers)},
        {90, reinterpret_cast<FARPROC>(&DestroySchedulers)},
        {128, reinterpret_cast<FARPROC>(&GetClientVersion)},
        {136, reinterpret_cast<FARPROC>(&GetInstance)},
    };
    // Each ordinal must resolve to the very function linked into this test, so renumbering an
    // export fails here, with the ordinal printed.
    for (auto& e : expect)
        EXPECT_EQ(GetProcAddress(core, MAKEINTRESOURCE(e.ordinal)), e.proc) << e.ordinal;
    EXPECT_EQ(GetProcAddress(core, "GetClientVersion"),
              reinterpret_cast<FARPROC>(&GetClientVersion));
    // Its exit entry frees the default dial texts.
    EXPECT_EQ(reinterpret_cast<FARPROC>(t->exitEntry), GetProcAddress(core, MAKEINTRESOURCE(333)));
    // Ordinals and names are unique.
    for (size_t i = 0; i < t->exportCount; ++i)
        for (size_t j = i + 1; j < t->exportCount; ++j) {
            EXPECT_NE(t->exports[i].ordinal, t->exports[j].ordinal) << t->exports[i].name;
            EXPECT_STRNE(t->exports[i].name, t->exports[j].name);
        }
}

TEST(Messages, FreshRecordAndPostWithoutAWindow) {
    yBrnMsg m;
    // 0x0601 is WM_USER (0x0400) + 0x0201, so it lies in the range Windows leaves to private
    // messages.
    EXPECT_EQ(m.GetMessage(), 0x0601);
    EXPECT_EQ(m.GetWParam(), 0);
    EXPECT_EQ(m.GetLParam(), 0);
    EXPECT_EQ(m.GetWindow(), 0);
    EXPECT_EQ(m.Post(), 0); // no application registered
    cApplication app("t", 0, "");
    SetApplication(&app);
    EXPECT_EQ(m.Post(), 0); // no main window
    SetApplication(nullptr);
}

TEST(Messages, PostStoresTheWindowEvenWhenPostingFails) {
    cApplication app("t", 0, "");
    cFrameWindow main("Veltrin");
    app.SetMainWindow(&main);
    SetApplication(&app);
    yBrnMsg m;
    m.SetWParam(3);
    m.SetLParam(-7);
    // The record has no window of its own yet: Post finds the main window through the registered
    // application, so SetMainWindow and SetApplication must both come first.
    EXPECT_NE(m.Post(), 0);
    EXPECT_EQ(m.GetWindow(), main.Handle());
    MSG got{};
    // PM_REMOVE takes the message out, so the fields can be checked as they arrived; the negative
    // lParam must keep its sign.
    ASSERT_TRUE(PeekMessage(&got, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(got.hwnd, main.Handle());
    EXPECT_EQ(got.message, 0x0601);
    EXPECT_EQ(got.wParam, 3);
    EXPECT_EQ(got.lParam, -7);
    // Fill the queue until PostMessage refuses: the window field is still set.
    while (PostMessage(main.Handle(), WM_USER, 0, 0)) {
    }
    yBrnMsg late;
    EXPECT_EQ(late.Post(), 0);
    EXPECT_EQ(late.GetWindow(), main.Handle());
    // Empties the queue again, so that the filler messages do not wait there for a later test's
    // message loop.
    while (PeekMessage(&got, 0, 0, 0, PM_REMOVE)) {
    }
    SetApplication(nullptr);
}

TEST(Chores, BaseContract) {
    yMsgChore c;
    uint16_t status[2] = {99, 99};
    // Run hands its first argument back as the result. The status words start at 99 so that a Run
    // that wrote nothing would be noticed.
    EXPECT_EQ(c.Run(17, status), 17);
    EXPECT_EQ(status[0], CHORE_DONE);
    EXPECT_EQ(c.slot, kNoSlot);
    EXPECT_EQ(c.owner, nullptr);
    EXPECT_EQ(c.kind, 0);
    EXPECT_EQ(c.timeout, 0u);
    c.SetId(5);
    EXPECT_EQ(c.GetId(), 5);
    // The id has no separate life from the message: SetId(5) shows up as the message's wParam.
    EXPECT_EQ(c.Message()->GetWParam(), 5);
    EXPECT_EQ(c.slot, kNoSlot); // SetId leaves the slot word alone

    yWakeNotifier w;
    w.SetValue(7);
    // The wake notifier drops the value it is given, while its base class, checked below, keeps
    // the 7.
    EXPECT_EQ(w.GetValue(), 0);
    yMsgNotifier n;
    n.SetValue(7);
    EXPECT_EQ(n.GetValue(), 7);
    yBrnMsg m;
    w.Notify(&m); // no scheduler registered: ignored

    ySubsystemInit s(9);
    EXPECT_EQ(s.Hook3(1, 2, 3), 0);
    EXPECT_EQ(s.Value(), 9);
}

TEST(Identity, IsAAnswersForTheClassAndItsBases) {
    yWakeNotifier w;
    EXPECT_EQ(w.IsA(yWakeNotifier::ClassRecord()), &w);
    EXPECT_EQ(w.IsA(yMsgNotifier::ClassRecord()), &w);
    EXPECT_EQ(w.IsA(yObject::ClassRecord()), &w);
    EXPECT_EQ(w.IsA(cObject::ClassRecord()), &w);
    // IsA works like a checked cast: it gives the object's own address for its class or a base,
    // and null for an unrelated class.
    EXPECT_EQ(w.IsA(yBrnMsg::ClassRecord()), nullptr);
    EXPECT_EQ(w.ClassId(), yWakeNotifier::ClassRecord());
    EXPECT_STREQ(yMsgChore::ClassRecord()->name, "yMsgChore");
}

// The posted-message path: a notifier in a slot is reached through the loop and the main
// window's procedure, as the client dispatches 0x0601.
class Dispatcher : public cFrameWindow {
public:
    Dispatcher() : cFrameWindow("Veltrin") {}
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg != 0x0601) return cFrameWindow::OnMessage(msg, wParam, lParam);
        // wParam is the slot number. Take empties the slot and passes ownership of the notifier to
        // this method, which is why it is deleted below.
        yMsgNotifier* n = GetSlotSet()->Take(wParam);
        yBrnMsg m;
        m.SetMessage(msg);
        m.SetWParam(wParam);
        m.SetLParam(lParam);
        n->Notify(&m);
        delete n;
        // Ends the loop in app.Run(), which then returns this 0; without it Run would go on
        // waiting for messages.
        PostQuitMessage(0);
        return 0;
    }
};

struct Recorder : yMsgNotifier {
    // The results are static because the notifier is deleted during dispatch, before the test
    // reads them.
    static inline int calls = 0;
    static inline int32_t data = 0;
    static inline uint16_t slot = 0;
    static inline bool deleted = false;
    ~Recorder() override { deleted = true; }
    void Notify(yBrnMsg* m) override {
        ++calls;
        data = m->GetLParam();
        slot = m->GetWParam();
    }
};

TEST(Messages, RoundTripThroughTheLoopReachesTheNotifier) {
    cApplication app("t", 0, "");
    Dispatcher main;
    app.SetMainWindow(&main);
    SetApplication(&app);
    CreateSchedulers(&app);
    ySlotSet* slots = GetSlotSet();
    // A slot is reserved first and filled second; its number then travels as the message's wParam,
    // with 4711 as lParam, and leads the dispatcher back to the Recorder.
    uint16_t slot = slots->Reserve();
    slots->Fill(new Recorder, slot);
    yMsgChore chore;
    chore.Message()->SetWParam(slot);
    chore.Message()->SetLParam(4711);
    // This must stop the test on failure: with no message posted, nothing would call
    // PostQuitMessage and Run would not return.
    ASSERT_NE(chore.Message()->Post(), 0);
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(Recorder::calls, 1);
    EXPECT_EQ(Recorder::data, 4711);
    EXPECT_EQ(Recorder::slot, slot);
    EXPECT_TRUE(Recorder::deleted);
    EXPECT_EQ(slots->Reserve(), slot); // the slot is free again
    DestroySchedulers(&app);
    SetApplication(nullptr);
}

} // namespace

namespace {

// A chore that gives its slot back when it is deleted, as circuit chores do.
class SlotHolder : public yMsgChore {
public:
    int32_t Run(int32_t, uint16_t* status) override {
        slot = ReserveSlot(GetApplication());
        // Sleeping, unlike being done, keeps the chore in the scheduler, so it still holds its
        // slot when the schedulers are destroyed.
        status[0] = CHORE_SLEEP;
        return 0;
    }
    // ReleaseSlot may be called here when no slot set is registered any more, so it has to cope
    // with a null GetSlotSet().
    ~SlotHolder() override { ReleaseSlot(slot, GetApplication()); }
};

TEST(Registry, DestroyingTheSchedulersLeavesNoFreedServiceReachable) {
    cApplication app("t", 0, "");
    SetApplication(&app);
    CreateSchedulers(&app);
    // The scheduler owns the chore from here on and deletes it in DestroySchedulers.
    GetScheduler()->AddChore(new SlotHolder);
    GetScheduler()->Run();   // the chore reserves a slot and sleeps
    DestroySchedulers(&app); // its destructor runs after the slot set is gone
    EXPECT_EQ(GetSlotSet(), nullptr);
    SetApplication(nullptr);
}

} // namespace
