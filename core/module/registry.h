// The service registry: the process-wide service objects, set by the client.
#pragma once

#include <cstdint>

#include "win16/types.h"

class cApplication;
class cIniFile;
class cString;
class yLog;
class yCSS;
class ySlotSet;
class yAsynScheduler;
class yAsynCommScheduler;

void* GetClientState();
void* SetClientState(void* state, void* unused = nullptr);
yLog* GetLog();
yLog* SetLog(yLog* log, void* unused = nullptr);
cApplication* GetApplication();
cApplication* SetApplication(cApplication* app, void* unused = nullptr);
yCSS* GetCommSubsystem();
yCSS* SetCommSubsystem(yCSS* css, void* unused = nullptr);
ySlotSet* GetSlotSet();
ySlotSet* SetSlotSet(ySlotSet* set, void* unused = nullptr);
yAsynScheduler* GetScheduler();
yAsynScheduler* SetScheduler(yAsynScheduler* s, void* unused = nullptr);
yAsynCommScheduler* GetCommScheduler();
yAsynCommScheduler* SetCommScheduler(yAsynCommScheduler* s, void* unused = nullptr);
cIniFile* GetIniFile();
cIniFile* SetIniFile(cIniFile* ini, void* unused = nullptr);
cString* GetProgramDirectory();
cString* SetProgramDirectory(cString* dir, void* unused = nullptr);
HINSTANCE GetInstance();
HINSTANCE SetInstance(HINSTANCE inst, void* unused = nullptr);

// Creates the slot set, the idle scheduler (added to the application's idle chores) and the
// comm scheduler; throws xGeneral when they exist already.
void CreateSchedulers(cApplication* app);
void DestroySchedulers(cApplication* app);

uint16_t GetClientVersion();
// A program that is not the client answers the client version itself; null restores the
// registry's answer.
void SetClientVersionSource(uint16_t (*source)());
uint16_t GetApplicationVersion(uint16_t unused);

// The framework application built in the caller's memory, and its destruction without freeing.
cApplication* CreateApplicationObject(const char* name, HINSTANCE inst, const char* cmdLine,
                                      void* memory);
void DestroyApplicationObject(cApplication* app, uint16_t flags);

// CORESVC's own module object, through which it finds its resources.
class yFrameModule;
yFrameModule* GetFrameModule();
