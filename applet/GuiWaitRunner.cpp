#include "applet/GuiWaitRunner.h"

#include <QCoreApplication>
#include <QThread>
#include <exception>
#include <system_error>
#include <thread>

#include "applet/gui/WaitCursor.h"

void CGuiWaitRunner::Run(const std::function<void()>& wait) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() != application->thread() ||
        m_inPlace.load()) {
        wait();
        return;
    }
    std::atomic<bool> done{false};
    std::exception_ptr error;
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                wait();
            } catch (...) {
                error = std::current_exception();
            }
            done.store(true);
            // Wakes the loop below; the application outlives the loop, which outlives this.
            QMetaObject::invokeMethod(
                application, [] {}, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the wait blocks this thread, as it would without a runner.
        wait();
        return;
    }
    {
        // However the loop is left, the worker still uses this frame: wait for it first.
        struct Joined {
            std::thread& worker;
            std::atomic<int>& waiting;
            ~Joined() {
                worker.join();
                --waiting;
            }
        } joined{worker, m_waiting};
        ++m_waiting;
        gui::WaitCursor busy;
        while (!done.load()) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                            QEventLoop::WaitForMoreEvents);
        }
    }
    if (error) {
        std::rethrow_exception(error);
    }
}
