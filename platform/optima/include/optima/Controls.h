// Control objects: each is bound by its dialog id to a control that its window made from the
// resource, and is a thin handle on it (the control itself lives as long as its window).
#pragma once

#include <QMetaObject>

#include <string>

#include "optima/Window.h"

class QWidget;

namespace optima {

class WControl {
public:
    virtual ~WControl();
    WControl(const WControl&) = delete;
    WControl& operator=(const WControl&) = delete;

    // Binds the object to control id of the window; false when the window has no such control of this
    // kind.
    bool Create(WWindow* parent, int id);

    void SetName(const char* name);
    void SetText(const char* text);
    std::string GetText() const;  // texts in and out are Windows-1252
    void Enable(bool enable);
    bool IsEnabled() const;

    QWidget* Widget() const { return widget_; }

protected:
    explicit WControl(ControlKind kind) : kind_(kind) {}
    virtual void Attached() {}

    QWidget* widget_ = nullptr;

private:
    ControlKind kind_;
};

// A push button or a check box, which fire Click.
class WButtonControl : public WControl {
public:
    ~WButtonControl() override;
    WEvent ClickEvent;

protected:
    using WControl::WControl;
    void Attached() override;

private:
    QMetaObject::Connection clicked_;
};

class WCommandButton : public WButtonControl {
public:
    WCommandButton() : WButtonControl(ControlKind::PushButton) {}
};

// An automatic check box: a click toggles the tick, then Click fires.
class WCheckBox : public WButtonControl {
public:
    WCheckBox() : WButtonControl(ControlKind::CheckBox) {}
    void SetCheck(bool checked);
    bool GetCheck() const;
};

class WGroupBox : public WControl {
public:
    WGroupBox() : WControl(ControlKind::GroupBox) {}
};

class WLabel : public WControl {
public:
    WLabel() : WControl(ControlKind::Label) {}
};

class WPictureBox : public WControl {
public:
    WPictureBox() : WControl(ControlKind::Picture) {}
    // Shows bitmap resource id, fitted into the control with its proportions kept.
    void SetBitmap(int bitmapId);
};

// A single-line text box. SetText puts in any text, however long. Typing and pasting insert only what
// comes before the first line break, and with a limit only as much as fits (nothing when the text is
// at or past the limit); deleting always works.
class WTextBox : public WControl {
public:
    WTextBox() : WControl(ControlKind::TextBox) {}
    void SetTextLimit(int characters);  // 0: no limit
};

// The up-down control beside its buddy text box. Each click of an arrow (or Up/Down in the buddy with
// the arrow-key style) takes the buddy's text when it is a plain decimal integer (clamped into the
// range) or else the last position, moves it by the step, wraps at the ends with the wrap style (or
// stops there), and writes the result into the buddy as a plain integer.
class WUpDown : public WControl {
public:
    WUpDown() : WControl(ControlKind::UpDown) {}
    void SetRange(int minimum, int maximum);
    void SetBuddy(WTextBox* buddy);
    // The step of an arrow held for at least `seconds`; a step for 0 seconds applies to every click.
    void SetAcceleration(int seconds, int increment);
    void SetPos(int position);  // also written into the buddy
    int GetPos() const;
};

}  // namespace optima
