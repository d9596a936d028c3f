#include "applet/sheets/AvdPage.h"

#include "applet/GuiException.h"
#include "applet/sheets/AvdSheet.h"

void CAvdPage::OnCancel() {
    Guarded(__LINE__, [&] { m_sheet->DeletePendingVirtualDisks(); });
}

int CAvdPage::GuardedMove(int line, const std::function<int()>& body) {
    if (!m_sheet->CheckConfigurationLock()) {
        return -1;
    }
    int answer = -1;
    if (!Guarded(line, [&] { answer = body(); })) {
        return -1;
    }
    return answer;
}

bool CAvdPage::Guarded(int line, const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (CGuiException& exception) {
        exception.AddContext(line, m_sourceFile);
        ReportGuiException(exception);
        return false;
    }
}
