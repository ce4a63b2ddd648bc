#pragma once
// Text codes of DXF strings.
#include <QString>
#include <functional>
#include <vector>

namespace rx {

// %%c %%d %%p %%% %%nnn and \U+XXXX to their characters; %%u and %%o go (underline noted).
QString controlCodes(const QString& text, bool* underline);
// Multi-line text: \P paragraphs become newlines, stacks become "top/bottom", \U+XXXX its
// character, every other format code goes.
QString mtextPlain(const QString& text);
// Lines of at most `width` (none when 0) broken at blanks; a longer word stays whole.
std::vector<QString> wrapLines(const QString& text, double width, const std::function<double(const QString&)>& advance);

}  // namespace rx
