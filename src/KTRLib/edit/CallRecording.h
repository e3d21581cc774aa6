#pragma once
// What the undo recording in progress keeps of one editing call: the call
// is marked when it starts and, once its edits have ended, the items it
// added for the nodes of a file whose change was put back whole are taken
// out again (those nodes record themselves anew at a later edit of the
// same recording). A call that was put back so records no step, and
// stopHistoryRecording leaves both lists as they were.
//
// Threads: the host thread that makes the call, inside its PointWork frame
// (currentHistory is then the host's alone); settle takes the engine lock
// shared, so that the nodes it touches belong to open clouds.

#include <cstddef>

class EditCall;

class CallRecording {
public:
    CallRecording();
    void settle(const EditCall& call);

private:
    size_t items;
    bool unrecorded;
};
