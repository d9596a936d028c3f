// Test double of the message-box service: records every box and answers from a queue, so a
// test runs the code that asks without any modal loop. Installed for its lifetime.
#pragma once

#include <QList>
#include <deque>

#include "applet/gui/MessageBoxService.h"

namespace gui {

class RecordingMessageBoxService : public MessageBoxService {
  public:
    RecordingMessageBoxService() : m_previous(SetMessageBoxService(this)) {}
    ~RecordingMessageBoxService() override { SetMessageBoxService(m_previous); }
    RecordingMessageBoxService(const RecordingMessageBoxService&) = delete;
    RecordingMessageBoxService& operator=(const RecordingMessageBoxService&) = delete;

    // The next box answers this button; without a queued answer a box answers its default.
    void Answer(int buttonId) { m_answers.push_back(buttonId); }

    int Show(const MessageBoxRequest& request) override {
        shown.append(request);
        if (m_answers.empty()) {
            return EffectiveDefaultButton(request);
        }
        const int answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }

    // The boxes shown, oldest first.
    QList<MessageBoxRequest> shown;

  private:
    MessageBoxService* m_previous;
    std::deque<int> m_answers;
};

}  // namespace gui
