// Deletion after the current handler has returned. A window or owner object that its own
// handler wants to get rid of (OK of a sheet, OK of a notice) is handed here instead of being
// deleted in place, which would pull the object out from under the running handler.
//
// The deletion follows QObject::deleteLater: it runs when control is back in the event loop
// that was running when it was asked for, never inside a nested loop (a message box shown by
// the same handler, say).
#pragma once

#include <QObject>
#include <functional>

namespace gui {

namespace detail {
class DeferredDeleter : public QObject {
  public:
    explicit DeferredDeleter(std::function<void()> release) : m_release(std::move(release)) {}
    ~DeferredDeleter() override { m_release(); }

  private:
    std::function<void()> m_release;
};
}  // namespace detail

template <class T>
void DeleteLater(T* object) {
    if (object == nullptr) {
        return;
    }
    (new detail::DeferredDeleter([object] { delete object; }))->deleteLater();
}

}  // namespace gui
