// Commands whose windows do not exist yet say so instead of doing nothing:
// one text for all of them (the data module's ShowNotBuiltMessage shows it).
#pragma once

inline constexpr const char16_t* NotBuiltText = u"此功能尚未完成，暂时不能使用。";
