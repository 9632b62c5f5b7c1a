#pragma once
// Texts between the engine's UTF-8 strings and Qt.

#include "core/i18n.hpp"

#include <QString>

#include <string_view>

namespace orlune {

inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The interface-language text of an i18n key.
inline QString tr_text(const char* key) {
    return QString::fromStdString(_(key));
}

} // namespace orlune
