// Texts cross the library's interface in the ANSI code page of the system (Windows-1252), as the
// settings and string files hold them; the widgets hold Unicode.
#pragma once

#include <QString>

#include <string>

namespace optima {

QString FromAnsi(const char* text);
// Characters that Windows-1252 cannot hold become '?', as the platform's conversion does.
std::string ToAnsi(const QString& text);

}  // namespace optima
