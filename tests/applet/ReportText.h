// What the configuration report's tests read back: the lines a report drew, page by page, and
// the text of the PDF a print job wrote, both as each page's non-blank lines.
#pragma once

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QPrinter>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "applet/ConfigurationPrinter.h"
#include "applet/PrintConfiguration.h"

// 1 March 2026, 12:00:00 UTC: the date in the tests' headers.
inline constexpr std::time_t kReportStart = 1772366400;

// The header box's third line for kReportStart, in the locale's date and time representation.
inline std::string ReportDateLine() {
    char date[128];
    std::tm local{};
    localtime_r(&kReportStart, &local);
    std::strftime(date, sizeof date, "%c", &local);
    return "*                             V2_2-016            " + std::string(date) +
           "                     *";
}

// Keeps what the report drew, page by page, and checks that pages open and close in pairs.
class RecordingSurface : public CReportSurface {
  public:
    void StartPage() override {
        EXPECT_FALSE(open) << "page " << pages.size() << " was not ended";
        pages.emplace_back();
        open = true;
    }
    void DrawLine(int line, const std::string& text) override {
        ASSERT_TRUE(open) << "line " << line << " drawn outside a page";
        EXPECT_EQ(pages.back().count(line), 0u) << "line " << line << " drawn twice";
        pages.back()[line] = text;
    }
    void EndPage() override {
        EXPECT_TRUE(open);
        open = false;
    }

    // The text of a line ("" for a line not drawn).
    std::string Line(size_t page, int line) const {
        auto found = pages.at(page).find(line);
        return found == pages.at(page).end() ? std::string() : found->second;
    }

    std::vector<std::map<int, std::string>> pages;
    bool open = false;
};

// The text of a PDF printed on `printer`, in the same form, the page margin taken off.
inline std::vector<std::vector<std::string>> PdfPages(QPrinter& printer, const std::string& pdf) {
    // pdftotext puts the text in character cells of the report's font.
    const QFontMetricsF metrics(CPrinterReportSurface::FitFont(printer), &printer);
    const double points = metrics.horizontalAdvance(QLatin1Char('M')) * 72.0 / printer.resolution();
    std::string text;
    const std::string command =
        "pdftotext -layout -fixed " + std::to_string(points) + " '" + pdf + "' -";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            text.append(buffer, n);
        }
        ::pclose(pipe);
    }
    std::vector<std::vector<std::string>> pages;
    std::stringstream pageStream(text);
    for (std::string page; std::getline(pageStream, page, '\f');) {
        std::vector<std::string> lines;
        std::stringstream lineStream(page);
        for (std::string line; std::getline(lineStream, line);) {
            if (line.find_first_not_of(' ') != std::string::npos) {
                lines.push_back(line);
            }
        }
        // The page's margin becomes an indent common to every line.
        size_t indent = std::string::npos;
        for (const std::string& line : lines) {
            indent = std::min(indent, line.find_first_not_of(' '));
        }
        for (std::string& line : lines) {
            line = line.substr(indent);
        }
        if (!lines.empty()) {
            pages.push_back(std::move(lines));
        }
    }
    return pages;
}

// Each recorded page's non-blank lines, without their trailing blanks.
inline std::vector<std::vector<std::string>> TextPages(const RecordingSurface& surface) {
    std::vector<std::vector<std::string>> pages;
    for (const auto& page : surface.pages) {
        std::vector<std::string> lines;
        for (const auto& [number, line] : page) {
            if (line.find_first_not_of(' ') != std::string::npos) {
                lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
            }
        }
        pages.push_back(std::move(lines));
    }
    return pages;
}
