// Windows made from dialog resources: the controls of the table in their places, the window events,
// and the modal run of a dialog.
#include "optima/Window.h"

#include <QEventLoop>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "Ansi.h"
#include "Widgets.h"
#include "optima/Application.h"
#include "optima/Controls.h"

namespace optima {

namespace {

// The widget for one row of a resource table.
QWidget* MakeControl(const ControlResource& c, QWidget* parent) {
    const QString caption = FromAnsi(c.caption);
    switch (c.kind) {
        case ControlKind::PushButton: {
            auto* button = new QPushButton(caption, parent);
            button->setAutoDefault(false);
            button->setDefault((c.style & kDefaultButton) != 0);
            button->setFocusPolicy(Qt::StrongFocus);
            button->setProperty("optimaPushButton", true);
            return button;
        }
        case ControlKind::CheckBox: {
            auto* box = new CheckBoxWidget((c.style & kWrapTop) != 0, parent);
            box->setText(caption);
            box->setFocusPolicy(Qt::StrongFocus);
            return box;
        }
        case ControlKind::GroupBox: {
            // A frame drawn behind the controls inside it; clicks pass through to them.
            auto* group = new GroupBoxWidget(caption, parent);
            group->setAttribute(Qt::WA_TransparentForMouseEvents);
            group->setFocusPolicy(Qt::NoFocus);
            return group;
        }
        case ControlKind::TextBox: {
            auto* edit = new QLineEdit(caption, parent);
            edit->setFocusPolicy(Qt::ClickFocus);
            new TextBoxEdits(edit);
            return edit;
        }
        case ControlKind::UpDown:
            return new UpDownWidget((c.style & kUpDownWrap) != 0, (c.style & kUpDownArrowKeys) != 0,
                                    (c.style & kUpDownAlignRight) != 0, parent);
        case ControlKind::Label: {
            auto* label = new QLabel(caption, parent);
            label->setWordWrap(true);
            label->setAlignment(((c.style & kCentred) != 0 ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
            label->setTextFormat(Qt::PlainText);
            return label;
        }
        case ControlKind::Picture: {
            auto* picture = new QLabel(parent);
            picture->setAlignment(Qt::AlignCenter);
            return picture;
        }
    }
    return nullptr;
}

}  // namespace

bool WEvent::Fire() {
    if (!handler_) return false;
    const std::function<void()> handler = handler_;
    handler();
    return true;
}

WWindow::~WWindow() { delete widget_; }

bool WWindow::MakeWindow(int resourceId, WWindow* parent, bool dialog) {
    const DialogResource* resource = FindDialogResource(resourceId);
    if (resource == nullptr || widget_ != nullptr) return false;
    QWidget* parentWidget = parent != nullptr ? parent->Widget() : nullptr;
    // An overlapped window: caption, system menu, sizing border, minimise and maximise boxes.
    const Qt::WindowFlags flags = (dialog ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                  Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
    widget_ = new WindowWidget(this, parentWidget, flags);
    // A dialog's parent takes no input while the dialog runs.
    if (dialog) widget_->setWindowModality(Qt::WindowModal);
    const QFont font = DialogFont(resource->pointSize, resource->fontFace);
    widget_->setFont(font);
    units_ = DialogBaseUnits(font);
    widget_->setWindowTitle(FromAnsi(resource->title));
    const QRect area = DialogRectToPixels(resource->x, resource->y, resource->cx, resource->cy, units_);
    widget_->resize(area.size());
    // A form is placed on the screen, a dialog relative to its parent's client area.
    widget_->move(parentWidget != nullptr ? parentWidget->mapToGlobal(area.topLeft()) : area.topLeft());

    for (const ControlResource& c : resource->controls) {
        QWidget* control = MakeControl(c, widget_);
        control->setGeometry(DialogRectToPixels(c.x, c.y, c.cx, c.cy, units_));
        if (c.kind == ControlKind::GroupBox) control->lower();
        controls_[c.id] = control;
        if ((c.style & kDefaultButton) != 0) defaultButton_ = c.id;
    }
    CreateEvent.Fire();
    return true;
}

void WWindow::DestroyWindow() {
    if (widget_ == nullptr) return;
    DestroyEvent.Fire();
    QWidget* widget = widget_;
    widget_ = nullptr;
    controls_.clear();
    widget->hide();
    // Later, since this may run inside one of the window's own event handlers.
    widget->deleteLater();
}

void WWindow::Show() {
    if (widget_ == nullptr) return;
    widget_->show();
    widget_->activateWindow();
}

void WWindow::SetText(const char* text) {
    if (widget_ != nullptr) widget_->setWindowTitle(FromAnsi(text));
}

void WWindow::SetName(const char* name) {
    if (widget_ != nullptr) widget_->setObjectName(FromAnsi(name));
}

void WWindow::SetFont(const char* font) {
    if (widget_ != nullptr) widget_->setFont(FontFromText(font));
}

void WWindow::SetIcon(int iconId) {
    const ImageResource* icon = FindIconResource(iconId);
    if (widget_ != nullptr && icon != nullptr) widget_->setWindowIcon(QIcon(FromAnsi(icon->path)));
}

void WWindow::SetDefaultButton(WCommandButton* button) {
    for (auto& [id, control] : controls_) {
        auto* push = qobject_cast<QPushButton*>(control);
        if (push == nullptr) continue;
        const bool isDefault = button != nullptr && control == button->Widget();
        push->setDefault(isDefault);
        if (isDefault) defaultButton_ = id;
    }
}

void WWindow::SetCancelButton(WCommandButton* button) {
    cancelButton_ = 0;
    for (auto& [id, control] : controls_)
        if (button != nullptr && control == button->Widget()) cancelButton_ = id;
}

QWidget* WWindow::Control(int id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

void WWindow::HandleClose() {
    if (!CloseEvent.Fire()) DefaultClose();
}

void WWindow::PressButton(int which) {
    auto* button = qobject_cast<QPushButton*>(Control(which == 0 ? defaultButton_ : cancelButton_));
    if (button != nullptr && button->isEnabled()) button->click();
}

WForm::~WForm() { DestroyWindow(); }

bool WForm::CreateWindow(int resourceId, WWindow* parent) { return MakeWindow(resourceId, parent, false); }

WDialog::~WDialog() { DestroyWindow(); }

int WDialog::CreateWindow(int resourceId, WWindow* parent) {
    QEventLoop loop;
    loop_ = &loop;
    result_ = 0;
    ended_ = false;
    if (!MakeWindow(resourceId, parent, true)) {
        loop_ = nullptr;
        return -1;
    }
    // A dialog ended by its own Create handler needs no loop (an exit before exec would be lost).
    if (!ended_) {
        if (WApplication* app = WApplication::Current()) {
            app->RunLoop(loop);
        } else {
            loop.exec();
        }
    }
    loop_ = nullptr;
    DestroyWindow();
    return result_;
}

void WDialog::EndDialog(int code) {
    result_ = code;
    ended_ = true;
    if (loop_ != nullptr) loop_->exit(0);
}

}  // namespace optima
