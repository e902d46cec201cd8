// The program's application object: Start creates the form, Run is the message loop, End deletes
// the form. The exit status is -1 after a failed start and 0 otherwise.
#pragma once

#include "optima/Application.h"

class Form1;

class ApplicationClass : public optima::WApplication {
public:
    ApplicationClass();
    ~ApplicationClass() override;

    // The current application object when it is an ApplicationClass, else null.
    static ApplicationClass* Current();

    bool StartEvent() override;
    void EndEvent() override;

    Form1* MainForm() const { return mainForm_; }

private:
    Form1* mainForm_ = nullptr;
};
