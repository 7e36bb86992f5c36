#pragma once
// Running work on the GUI thread, and in the background.
//
//   performBlock(fn)         on the GUI thread: runs fn at once, before returning; from any other
//                            thread: queues fn for the GUI thread and returns. Work queued from one
//                            thread runs in the order it was queued.
//   performBlock(fn, true)   also waits until fn has run; returns false, fn unrun, once the
//                            application is quitting (or has quit) or the dispatch was released.
//                            On the GUI thread it runs fn at once: never a wait on itself.
//   performBlockInBackground(fn)   runs fn on the global thread pool.
//
// Callables are taken by value, so whatever they capture lives until they have run.
// Work reaches the GUI thread through a context object living there; it is made on the first call
// after the QApplication exists and goes with it. Work queued before a QApplication exists, or
// after it is gone, is dropped.
//
// Threads: safe from any thread.

#include <functional>

namespace SkyletApp {

// True on the thread of the QCoreApplication (false before one exists).
bool isGuiThread();

bool performBlock(std::function<void()> fn, bool waitUntilDone = false);
void performBlockInBackground(std::function<void()> fn);

// Releases every caller waiting in performBlock(fn, true) (they return false) and makes later
// waiting calls return false at once. Called when the application quits and when the engine
// bridge stops, so that no engine thread stays blocked on a GUI thread that will not answer.
void releaseGuiWaiters();

// Allows waiting calls again (for a new QApplication, or a test after releaseGuiWaiters).
void resetGuiDispatch();

}  // namespace SkyletApp
