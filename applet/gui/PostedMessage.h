// Messages posted to windows: the connect request, the agent's change notice and the refresh
// notice of a property sheet travel as a QEvent of one custom type carrying the message number
// (Ids.h) and its two parameters.
//
// PostMessageTo may be called from any thread (it uses QCoreApplication::postEvent); the
// receiver handles the message on the GUI thread, after the code that posted it has returned.
// A message still queued when its receiver is destroyed is dropped with it, so a notice never
// reaches a closed window. The caller must keep the receiver alive while it posts.
#pragma once

#include <QEvent>
#include <QObject>
#include <cstdint>
#include <functional>
#include <unordered_map>

namespace gui {

class PostedMessage : public QEvent {
  public:
    PostedMessage(int message, std::uintptr_t wParam, std::intptr_t lParam)
        : QEvent(EventType()), m_message(message), m_wParam(wParam), m_lParam(lParam) {}

    static QEvent::Type EventType();

    int Message() const { return m_message; }
    std::uintptr_t WParam() const { return m_wParam; }
    std::intptr_t LParam() const { return m_lParam; }

  private:
    int m_message;
    std::uintptr_t m_wParam;
    std::intptr_t m_lParam;
};

void PostMessageTo(QObject* receiver, int message, std::uintptr_t wParam = 0,
                   std::intptr_t lParam = 0);

// A window's table of message handlers; the window's event() hands every event to Dispatch.
class MessageMap {
  public:
    using Handler = std::function<void(std::uintptr_t wParam, std::intptr_t lParam)>;

    void On(int message, Handler handler) { m_handlers[message] = std::move(handler); }
    // Runs the handler of a posted message; false for other events and unmapped messages.
    bool Dispatch(QEvent* event) const;

  private:
    std::unordered_map<int, Handler> m_handlers;
};

}  // namespace gui
