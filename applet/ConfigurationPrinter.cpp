/*
 * Prints a controller's configuration report to the printer or PDF file the user picks.
 * OnPrintConfiguration shows the print dialog and hands the chosen printer to
 * PrintConfigurationReport, which fits a font, wraps the painter in a report surface and lets
 * CPrintConfiguration draw on it. A PDF is written under a temporary name and renamed to its
 * target only after the painter has finished without error. Failures travel as CGuiException.
 */
#include "applet/ConfigurationPrinter.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTemporaryFile>
#include <cstdio>
#include <memory>
#include <optional>

#include "applet/ControllerWnd.h"
#include "applet/GuiException.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOStatus.h"

namespace {

constexpr char kSource[] = "PrintConfiguration";

// The caller passes its own __LINE__, so the exception names the place that failed and not this
// helper.
[[noreturn]] void ThrowPrintError(int line, const char* text) {
    CMOStatus status;
    status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kManagedObject, 0, text));
    throw CGuiException(line, kSource, status);
}

// The PDF of a job goes to a temporary beside its target first; Commit puts it in place.
class PdfStaging {
  public:
    // Must run before the painter begins, since it changes the printer's output file. For a real
    // printer, or a PDF without a file name, m_temporary stays empty and the other methods do
    // nothing.
    explicit PdfStaging(QPrinter& printer) : m_printer(printer) {
        if (printer.outputFormat() != QPrinter::PdfFormat || printer.outputFileName().isEmpty()) {
            return;
        }
        m_target = printer.outputFileName();
        // For "report.pdf" the name is "report.pdf.", six random characters and ".part". Being in
        // the same folder, it can be renamed without crossing file systems.
        m_temporary.emplace(m_target + QStringLiteral(".XXXXXX.part"));
        if (!m_temporary->open()) {
            ThrowPrintError(__LINE__, "The report file could not be created.");
        }
        // Only the name is needed from here on: the printer opens the file itself, and closing a
        // QTemporaryFile does not delete it.
        m_temporary->close();
        printer.setOutputFileName(m_temporary->fileName());
    }
    // The temporary goes (QTemporaryFile removes it) unless committed; the printer names its
    // target again.
    ~PdfStaging() {
        if (m_temporary) {
            m_printer.setOutputFileName(m_target);
        }
    }

    void Commit() {
        if (!m_temporary) {
            return;
        }
        // std::rename replaces an existing report in one step, where QFile::rename would refuse.
        if (std::rename(QFile::encodeName(m_temporary->fileName()).constData(),
                        QFile::encodeName(m_target).constData()) != 0) {
            ThrowPrintError(__LINE__, "The report file could not be written.");
        }
        // Switched off only after the rename succeeded; on failure the temporary is still removed.
        m_temporary->setAutoRemove(false);
    }

  private:
    QPrinter& m_printer;
    QString m_target;
    std::optional<QTemporaryFile> m_temporary;
};

}  // namespace

CPrinterReportSurface::CPrinterReportSurface(QPainter& painter, QPrinter& printer)
    : m_painter(painter), m_printer(printer) {
    // The line height is measured once from the painter's current font, so the font must be set
    // before the surface is made.
    const QFontMetrics metrics(painter.font(), &printer);
    m_lineHeight = metrics.lineSpacing();
    m_ascent = metrics.ascent();
    m_painter.translate(kMargin, kMargin);
}

// The first call only sets m_started; each later one asks the printer for a new page.
void CPrinterReportSurface::StartPage() {
    // The painter's begin opened the first page.
    if (m_started && !m_printer.newPage()) {
        ThrowPrintError(__LINE__, "The printer could not start a new page.");
    }
    m_started = true;
}

void CPrinterReportSurface::DrawLine(int line, const std::string& text) {
    m_painter.drawText(QPoint(0, (line - 1) * m_lineHeight + m_ascent),
                       QString::fromStdString(text));
}

// Nothing to do, as a page ends when the next one starts or the painter ends.
void CPrinterReportSurface::EndPage() {}

// Looks for the largest fixed-pitch size at which kPageLines lines and kPageColumns columns both
// fit. It starts at the height divided by the line count, so 6000 pixels for 60 lines would start
// at 100, and goes down a pixel at a time until both measures fit.
QFont CPrinterReportSurface::FitFont(QPrinter& printer) {
    QFont font(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    const int height = printer.height() - kMargin;
    const int width = printer.width() - kMargin;
    const QString columns(kPageColumns, QLatin1Char('M'));
    for (int pixels = std::max(height / kPageLines, 1); pixels > 1; --pixels) {
        font.setPixelSize(pixels);
        const QFontMetrics metrics(font, &printer);
        if (metrics.lineSpacing() * kPageLines <= height &&
            metrics.horizontalAdvance(columns) <= width) {
            break;
        }
    }
    return font;
}

void PrintConfigurationReport(QPrinter& printer, CMOController* controller,
                              const std::string& hostName, CPrintConfiguration::Clock clock) {
    printer.setDocName(QStringLiteral("Controller Configuration"));
    // Declared before the painter, and so destroyed after it: the temporary is not removed while
    // the painter may still be using it.
    PdfStaging staging(printer);
    QPainter painter;
    if (!painter.begin(&printer)) {
        ThrowPrintError(__LINE__, "The printer could not be opened.");
    }
    try {
        painter.setFont(CPrinterReportSurface::FitFont(printer));
        CPrinterReportSurface surface(painter, printer);
        CPrintConfiguration report(surface, controller, hostName, std::move(clock));
        report.Print();
    } catch (CGuiException& exception) {
        // Drops the job before the painter is ended. The bare throw then passes on the same
        // exception with its added context, and staging removes the temporary as it unwinds.
        printer.abort();
        painter.end();
        exception.AddContext(__LINE__, kSource);
        throw;
    }
    // Ending the painter completes the output, so its result must be checked before Commit puts
    // the file in place.
    if (!painter.end() || printer.printerState() == QPrinter::Error) {
        ThrowPrintError(__LINE__, "The report could not be printed.");
    }
    staging.Commit();
}

void OnPrintConfiguration(QWidget* parent, CControllerWnd* pane) {
    GuardHandler(__LINE__, kSource, [&] {
        QPrinter printer(QPrinter::HighResolution);
        QPrintDialog dialog(&printer, parent);
        // Cancelling the dialog is no error; the handler just returns.
        if (dialog.exec() != QDialog::Accepted) {
            return;
        }
        PrintConfigurationReport(printer, pane->GetController(), pane->GetHostName());
    });
}
