// Control objects: binding by dialog id and the operations on each kind of control.
#include "optima/Controls.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>

#include "Ansi.h"
#include "Widgets.h"

namespace optima {

namespace {

bool IsKind(QWidget* widget, ControlKind kind) {
    switch (kind) {
        case ControlKind::PushButton:
            return widget->property("optimaPushButton").toBool();
        case ControlKind::CheckBox:
            return dynamic_cast<CheckBoxWidget*>(widget) != nullptr;
        case ControlKind::GroupBox:
            return qobject_cast<QGroupBox*>(widget) != nullptr;
        case ControlKind::TextBox:
            return qobject_cast<QLineEdit*>(widget) != nullptr;
        case ControlKind::UpDown:
            return dynamic_cast<UpDownWidget*>(widget) != nullptr;
        case ControlKind::Label:
        case ControlKind::Picture:
            return qobject_cast<QLabel*>(widget) != nullptr;
    }
    return false;
}

}  // namespace

WControl::~WControl() = default;

bool WControl::Create(WWindow* parent, int id) {
    QWidget* widget = parent != nullptr ? parent->Control(id) : nullptr;
    if (widget == nullptr || !IsKind(widget, kind_)) return false;
    widget_ = widget;
    Attached();
    return true;
}

void WControl::SetName(const char* name) {
    if (widget_ != nullptr) widget_->setObjectName(FromAnsi(name));
}

void WControl::SetText(const char* text) {
    const QString value = FromAnsi(text);
    if (auto* button = qobject_cast<QAbstractButton*>(widget_)) {
        button->setText(value);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget_)) {
        group->setTitle(value);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget_)) {
        edit->setText(value);
        // A text longer than the box shows its beginning, as a text put in by the program does on
        // Windows (Qt leaves the cursor at the end, which scrolls the beginning out of sight).
        edit->setCursorPosition(0);
    } else if (auto* label = qobject_cast<QLabel*>(widget_)) {
        label->setText(value);
    }
}

std::string WControl::GetText() const {
    QString value;
    if (auto* button = qobject_cast<QAbstractButton*>(widget_)) {
        value = button->text();
    } else if (auto* group = qobject_cast<QGroupBox*>(widget_)) {
        value = group->title();
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget_)) {
        value = edit->text();
    } else if (auto* label = qobject_cast<QLabel*>(widget_)) {
        value = label->text();
    }
    return ToAnsi(value);
}

void WControl::Enable(bool enable) {
    if (widget_ != nullptr) widget_->setEnabled(enable);
}

bool WControl::IsEnabled() const { return widget_ != nullptr && widget_->isEnabled(); }

WButtonControl::~WButtonControl() { QObject::disconnect(clicked_); }

void WButtonControl::Attached() {
    QObject::disconnect(clicked_);
    clicked_ = QObject::connect(static_cast<QAbstractButton*>(widget_), &QAbstractButton::clicked,
                                [this] { ClickEvent.Fire(); });
}

void WCheckBox::SetCheck(bool checked) {
    if (widget_ != nullptr) static_cast<QAbstractButton*>(widget_)->setChecked(checked);
}

bool WCheckBox::GetCheck() const {
    return widget_ != nullptr && static_cast<QAbstractButton*>(widget_)->isChecked();
}

void WPictureBox::SetBitmap(int bitmapId) {
    const ImageResource* bitmap = FindBitmapResource(bitmapId);
    if (widget_ == nullptr || bitmap == nullptr) return;
    const QPixmap pixmap(FromAnsi(bitmap->path));
    static_cast<QLabel*>(widget_)->setPixmap(
        pixmap.scaled(widget_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void WTextBox::SetTextLimit(int characters) {
    if (widget_ == nullptr) return;
    for (QObject* child : widget_->children())
        if (auto* edits = dynamic_cast<TextBoxEdits*>(child)) edits->SetLimit(characters);
}

void WUpDown::SetRange(int minimum, int maximum) {
    if (widget_ != nullptr) static_cast<UpDownWidget*>(widget_)->SetRange(minimum, maximum);
}

void WUpDown::SetBuddy(WTextBox* buddy) {
    if (widget_ == nullptr) return;
    static_cast<UpDownWidget*>(widget_)->SetBuddy(buddy != nullptr ? static_cast<QLineEdit*>(buddy->Widget()) : nullptr);
}

void WUpDown::SetAcceleration(int seconds, int increment) {
    // Arrows do not repeat while held, so only a step that applies from the first click counts.
    if (widget_ != nullptr) static_cast<UpDownWidget*>(widget_)->SetStep(seconds == 0 ? increment : 1);
}

void WUpDown::SetPos(int position) {
    if (widget_ != nullptr) static_cast<UpDownWidget*>(widget_)->SetPos(position);
}

int WUpDown::GetPos() const { return widget_ != nullptr ? static_cast<UpDownWidget*>(widget_)->Pos() : 0; }

}  // namespace optima
