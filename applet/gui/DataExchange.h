// Moving data between a window's controls and its members, for a window's UpdateData(save):
// with save the controls' values go into the members, otherwise the members into the controls.
//
//     bool CPasswordDlg::UpdateData(bool save) {
//         gui::DataExchange dx(this, save);
//         dx.Text(1182, m_password);
//         dx.MaxChars(1182, m_password, 16);
//         dx.Text(1186, m_systemName);
//         return dx.Ok();
//     }
//
// A check that fails (a text too long, a number that does not parse) shows its message box,
// puts the focus on the control and makes every later call of the same exchange do nothing;
// Ok() then answers false. A control id that the window does not hold is a programming error:
// it is reported on stderr and fails the exchange.
#pragma once

#include <QString>
#include <QWidget>
#include <initializer_list>
#include <string>

namespace gui {

class DataExchange {
  public:
    DataExchange(QWidget* window, bool save) : m_window(window), m_save(save) {}

    bool Saving() const { return m_save; }
    bool Ok() const { return m_ok; }

    // Text of an edit, label, button, editable combo box (its edit text) or list combo box
    // (the entry with that text; none selected when absent).
    void Text(int id, QString& value);
    void Text(int id, std::string& value);
    // Saving: fails with "Please enter no more than %1 characters." when longer than max.
    // Loading: limits an edit to max characters, so longer input cannot be typed.
    void MaxChars(int id, const QString& value, int max);
    void MaxChars(int id, const std::string& value, int max);
    // Checked state of a check box or radio button.
    void Check(int id, bool& value);
    // Current index of a combo box or list (-1 none).
    void Index(int id, int& value);
    // Index of the checked button among a radio group given by its ids in order (-1 none).
    void Radio(std::initializer_list<int> ids, int& value);
    // Position of a slider, spin box or scroll bar; number in an edit or label.
    void Value(int id, int& value);

    // Marks the exchange failed with a message about the control and focuses it.
    void Fail(int id, const QString& message);

  private:
    QWidget* Control(int id);

    QWidget* m_window;
    bool m_save;
    bool m_ok = true;
};

}  // namespace gui
