// Forms and dialogs: a window made from a dialog resource, its controls made from the resource's
// table, and the window events Create, Close and Destroy.
#pragma once

#include <functional>
#include <map>

#include "optima/Resource.h"

class QWidget;
class QEventLoop;

namespace optima {

// One event of a window or control: at most one handler, bound and unbound by the program. An event
// without a handler gets the library's default processing.
class WEvent {
public:
    void Bind(std::function<void()> handler) { handler_ = std::move(handler); }
    void Unbind() { handler_ = nullptr; }
    bool Bound() const { return static_cast<bool>(handler_); }
    // Runs the handler (a copy, so the handler may unbind or rebind the event); false when none.
    bool Fire();

private:
    std::function<void()> handler_;
};

class WWindow {
public:
    WWindow() = default;
    virtual ~WWindow();
    WWindow(const WWindow&) = delete;
    WWindow& operator=(const WWindow&) = delete;

    // After the window and its controls exist (the place to bind control objects and fill them).
    WEvent CreateEvent;
    // The close box or the system menu's Close; default processing: DestroyWindow (a form) or the end
    // of the modal run (a dialog).
    WEvent CloseEvent;
    // Just before the window and its controls go away (the place to delete control objects).
    WEvent DestroyEvent;

    // Fires Destroy, then removes the window. Nothing when there is no window.
    void DestroyWindow();

    void Show();
    void SetText(const char* text);  // the title
    void SetName(const char* name);  // the object name (tests and style sheets find windows by it)
    void SetFont(const char* font);  // "size.face"; the controls keep their places
    void SetIcon(int iconId);        // the large and the small icon
    void SetDefaultButton(class WCommandButton* button);  // pressed by Enter
    void SetCancelButton(class WCommandButton* button);   // pressed by Escape

    // The window (null before creation and after destruction) and the control of a dialog id.
    QWidget* Widget() const { return widget_; }
    QWidget* Control(int id) const;
    BaseUnits Units() const { return units_; }

protected:
    // Makes the window from the resource with its controls, then fires Create. False (and no window)
    // when the resource is unknown.
    bool MakeWindow(int resourceId, WWindow* parent, bool dialog);
    // Close without a handler.
    virtual void DefaultClose() = 0;

private:
    friend class WindowWidget;
    void HandleClose();
    void PressButton(int which);  // 0 default, 1 cancel

    QWidget* widget_ = nullptr;
    std::map<int, QWidget*> controls_;
    BaseUnits units_{};
    int defaultButton_ = 0;
    int cancelButton_ = 0;
};

// A modeless top-level form.
class WForm : public WWindow {
public:
    ~WForm() override;
    // Creates the window (hidden until Show). parent may be null.
    bool CreateWindow(int resourceId, WWindow* parent);

protected:
    void DefaultClose() override { DestroyWindow(); }
};

// A modal dialog over its parent: CreateWindow returns when the dialog has ended.
class WDialog : public WWindow {
public:
    ~WDialog() override;
    // Creates the window, fires Create and runs a nested loop over the parent (which takes no input
    // meanwhile) until EndDialog or the quit request; then destroys the window. Returns the code given
    // to EndDialog (2 after a close box, 0 after the quit request), or -1 when the window cannot be made.
    int CreateWindow(int resourceId, WWindow* parent);
    void EndDialog(int code);

protected:
    void DefaultClose() override { EndDialog(2); }

private:
    QEventLoop* loop_ = nullptr;
    int result_ = 0;
    bool ended_ = false;
};

}  // namespace optima
