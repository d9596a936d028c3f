// What the pages of the applet's property sheets share: read-only text rows, the "<Not
// Available>" text of an empty value, and the Shift+F1 help of a page's controls.
#pragma once

#include <QPoint>
#include <QString>
#include <initializer_list>
#include <string>

class QGridLayout;
class QLabel;
class QWidget;

// Adds "label  value" as the next row of `grid`: a static label with labelId and a plain-text
// value static with valueId (0: none); answers the value static.
QLabel* AddTextRow(QGridLayout* grid, QWidget* window, int labelId, const QString& label,
                   int valueId);
// The text, or "<Not Available>" when it is empty.
QString TextOrNotAvailable(const std::string& text);
QString NotAvailableText();
