// The program's application object.
#include "ApplicationClass.h"

#include "Form1.h"
#include "Resources.h"
#include "WRes.h"

ApplicationClass::ApplicationClass() { optima::SetResourceModule(&ProgramResources()); }

ApplicationClass::~ApplicationClass() { EndEvent(); }

ApplicationClass* ApplicationClass::Current() { return dynamic_cast<ApplicationClass*>(optima::WApplication::Current()); }

bool ApplicationClass::StartEvent() {
    auto* form = new Form1;
    if (mainForm_ == nullptr) mainForm_ = form;
    if (!form->CreateWindow(ID_Form1, nullptr)) {
        delete form;
        if (mainForm_ == form) mainForm_ = nullptr;
        SetExitStatus(-1);
        return false;
    }
    return true;
}

void ApplicationClass::EndEvent() {
    delete mainForm_;
    mainForm_ = nullptr;
}
