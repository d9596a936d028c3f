#include "applet/gui/PostedMessage.h"

#include <QCoreApplication>

namespace gui {

QEvent::Type PostedMessage::EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void PostMessageTo(QObject* receiver, int message, std::uintptr_t wParam, std::intptr_t lParam) {
    QCoreApplication::postEvent(receiver, new PostedMessage(message, wParam, lParam));
}

bool MessageMap::Dispatch(QEvent* event) const {
    if (event->type() != PostedMessage::EventType()) {
        return false;
    }
    const auto* posted = static_cast<const PostedMessage*>(event);
    auto it = m_handlers.find(posted->Message());
    if (it == m_handlers.end()) {
        return false;
    }
    // A copy, so that a handler that replaces its own entry does not destroy itself.
    const Handler handler = it->second;
    handler(posted->WParam(), posted->LParam());
    return true;
}

}  // namespace gui
