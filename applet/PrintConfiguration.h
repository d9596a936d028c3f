// CPrintConfiguration: the printed configuration report of one controller, laid out line by line
// on fixed-height pages: a boxed header repeated on every page, the controller's settings, its
// virtual disks, its physical devices (by channel, then target) and their details, and a page
// number on line 66 of each page.
//
// The report only decides which text goes on which line of which page; a CReportSurface draws
// it (CPrinterReportSurface on a QPrinter, a recording surface in the tests). The controller is
// held by a counted reference and each section reads it inside one access bracket, so an agent
// update never lands in the middle of a section. An error status of a model read throws
// CGuiException; what is already drawn stays drawn, and the caller decides what becomes of the
// job (see ConfigurationPrinter.h).
//
// GUI thread only; one object per print command.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "framework/MORef.h"
#include "model/Controller.h"

// Where the report's lines go. Pages are started and ended in pairs; every line between them
// belongs to the page started last.
class CReportSurface {
  public:
    virtual ~CReportSurface() = default;
    virtual void StartPage() = 0;
    // Line 1 is the top line of the page's text area; the report uses lines 1 to 66.
    virtual void DrawLine(int line, const std::string& text) = 0;
    virtual void EndPage() = 0;
};

class CPrintConfiguration {
  public:
    // The last body line of a page, and the line of the page number.
    static constexpr int kLastBodyLine = 61;
    static constexpr int kFooterLine = 66;
    // The width of the header box.
    static constexpr int kHeaderColumns = 85;

    // Answers the date and time printed in the header, read once when printing starts.
    using Clock = std::function<std::time_t()>;

    // The report of `controller` (a reference is taken; null prints nothing but an error) as the
    // controller pane shows it on `hostName`, drawn on `surface` (not owned).
    CPrintConfiguration(
        CReportSurface& surface, CMOController* controller, std::string hostName,
        Clock clock = [] { return std::time(nullptr); });

    // Prints the whole report, every page started and ended; throws CGuiException on an error
    // status, leaving the page under way open. Answers true.
    bool Print();

    // The header box: five lines, the third with the applet's version and `when` in the
    // locale's date and time representation.
    static std::vector<std::string> BuildHeader(std::time_t when);
    // "999.00 MB" below 1000 MB, else gigabytes with two decimals ("1.00 GB").
    static std::string CapacityText(uint64_t megabytes);

  private:
    void PrintLine(const std::string& text);
    void SkipLines(int count);
    void PrintHeader();
    void PrintFooter();
    void NextPage();

    void PrintTitle();
    void PrintBegin();
    void PrintControllerSection();
    void PrintVirtualDisks();
    void PrintPhysicalDevices();
    void PrintDeviceDetails();
    void PrintEnd();

    // The controller while it is valid; else throws CGuiException.
    CMOController& Controller(int line);

    CReportSurface& m_surface;
    CMORef<CMOController> m_controller;
    std::string m_hostName;
    Clock m_clock;
    std::vector<std::string> m_header;
    int m_pageNumber = 1;
    int m_lineNumber = 1;
};
