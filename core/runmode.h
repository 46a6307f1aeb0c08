// The run state shared by the run, the run information window and the
// main window.
#ifndef CORE_RUNMODE_H
#define CORE_RUNMODE_H

class Runmode {
public:
    enum State { IDLE = 0, RUNNING = 1, INTERRUPTED = 2, CHANGED = 3, COMPLETE = 4 };
    // Change mode: 0 nothing pending, 1 a run was started on unchanged
    // settings, 2 settings changed and not yet run or saved, 3 settings
    // changed and a run was started.

    Runmode() : state(IDLE), changeMode(0) {}

    bool IsRunning() const { return state == RUNNING; }
    void Start();
    void Interrupt();
    void Complete();
    void Reset();
    void SettingsChanged();
    void ClearState() { state = IDLE; }

    int state;
    int changeMode;
};

#endif
