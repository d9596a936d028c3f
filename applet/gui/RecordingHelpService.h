// Test double of the help service: records the requests. Installed for its lifetime.
#pragma once

#include <QList>

#include "applet/gui/HelpService.h"

namespace gui {

class RecordingHelpService : public HelpService {
  public:
    RecordingHelpService() : m_previous(SetHelpService(this)) {}
    ~RecordingHelpService() override { SetHelpService(m_previous); }
    RecordingHelpService(const RecordingHelpService&) = delete;
    RecordingHelpService& operator=(const RecordingHelpService&) = delete;

    void Show(const HelpRequest& request, QWidget*) override { requests.append(request); }

    QList<HelpRequest> requests;

  private:
    HelpService* m_previous;
};

}  // namespace gui
