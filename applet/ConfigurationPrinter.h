// The print job of the configuration report: the report drawn with QPainter on a QPrinter (a
// printer chosen in the print dialog, or a PDF file), in a fixed-pitch font sized so that the
// report's 66 lines fit the page below a 100-pixel margin, and 96 columns beside it (the header
// box is 85 wide; its date line and the widest table rows run longer).
//
// A job that an error interrupts is aborted: a printer's job is cancelled, and a PDF is written
// to a temporary file beside its target that is renamed onto the target only once the document
// is complete, so a failed report never leaves a file that looks whole.
#pragma once

#include <QFont>
#include <string>

#include "applet/PrintConfiguration.h"

class CControllerWnd;
class QPainter;
class QPrinter;
class QWidget;

// Draws the report's lines with a painter open on a printer: line n of a page at
// (n - 1) x the font's line spacing below the page's origin, (100, 100) device pixels in.
class CPrinterReportSurface : public CReportSurface {
  public:
    static constexpr int kMargin = 100;
    static constexpr int kPageLines = 66;
    static constexpr int kPageColumns = 96;

    // `painter` is open on `printer` (neither owned) and on its first page.
    CPrinterReportSurface(QPainter& painter, QPrinter& printer);

    void StartPage() override;
    void DrawLine(int line, const std::string& text) override;
    void EndPage() override;

    // The largest fixed-pitch font whose 66 lines and 96 columns fit `printer`'s page.
    static QFont FitFont(QPrinter& printer);

  private:
    QPainter& m_painter;
    QPrinter& m_printer;
    bool m_started = false;
    int m_lineHeight = 0;
    int m_ascent = 0;
};

// Prints the report of `controller` on `hostName` as the document "Controller Configuration".
// Throws CGuiException when the report meets an error (the job aborted, no PDF left) or when
// the printer cannot be opened or fails while writing.
void PrintConfigurationReport(
    QPrinter& printer, CMOController* controller, const std::string& hostName,
    CPrintConfiguration::Clock clock = [] { return std::time(nullptr); });

// The view's Print Configuration command: the print dialog over `parent`, then the report of
// the pane's controller on the printer chosen; an error is reported in the applet's error box.
void OnPrintConfiguration(QWidget* parent, CControllerWnd* pane);
