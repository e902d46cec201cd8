// The Qt widgets behind windows and controls: the window itself (close box, Enter and Escape), the
// wrapping check box, the up-down and the typing limit of a text box.
#pragma once

#include <QAbstractButton>
#include <QGroupBox>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

namespace optima {

class WWindow;

class WindowWidget : public QWidget {
public:
    WindowWidget(WWindow* owner, QWidget* parent, Qt::WindowFlags flags);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    WWindow* owner_;
};

// An automatic check box whose caption may wrap over several lines, box and text aligned to the top.
class CheckBoxWidget : public QAbstractButton {
public:
    CheckBoxWidget(bool wrapTop, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    bool wrapTop_;
};

// A group box as dialog resources lay them out: the frame's top line runs through the middle of the
// title's first line, and the title interrupts it near its left end, so the controls placed a few
// dialog units below the box's top sit inside the frame, not on it.
class GroupBoxWidget : public QGroupBox {
public:
    GroupBoxWidget(const QString& title, QWidget* parent);
    // The row of pixels of the frame's top line, from the box's top.
    int FrameTop() const { return fontMetrics().height() / 2; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// What a user edit of a text box may insert: a single-line box keeps of an insertion only what comes
// before its first line break, and with a typing limit only as much as fits (nothing when the text
// is at or past the limit already). Deleting is always possible, and a text put in by the program
// is never changed.
class TextBoxEdits : public QObject {
public:
    explicit TextBoxEdits(QLineEdit* edit);
    void SetLimit(int limit) { limit_ = limit; }

private:
    void Edited(const QString& text);

    QLineEdit* edit_;
    int limit_ = 0;  // 0: none
    QString shown_;  // the text before the user's edit
};

// The text an edit from before to after leaves under the rules above (limit 0: no limit).
QString FilterEdit(const QString& before, const QString& after, int limit);

class UpDownWidget : public QWidget {
public:
    UpDownWidget(bool wrap, bool arrowKeys, bool alignRight, QWidget* parent);

    void SetRange(int minimum, int maximum);
    void SetBuddy(QLineEdit* buddy);
    void SetStep(int step) { step_ = step; }
    void SetPos(int position);
    int Pos() const { return pos_; }
    // One arrow click: +1 up, -1 down.
    void Step(int direction);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void WriteBuddy();

    bool wrap_;
    bool arrowKeys_;
    bool alignRight_;
    int minimum_ = 0;
    int maximum_ = 100;
    int step_ = 1;
    int pos_ = 0;
    int pressed_ = 0;  // the arrow held down: +1, -1 or 0
    QLineEdit* Buddy() const { return qobject_cast<QLineEdit*>(buddy_.data()); }

    // Kept as a plain object: events reach the filter while the buddy is being destroyed, when it
    // is no longer a line edit.
    QPointer<QObject> buddy_;
};

// The buddy's text as a plain decimal integer (blanks around it, an optional sign), or false.
bool ParsePlainInteger(const QString& text, int& value);

}  // namespace optima
