// The application's icon: the same SVG that is installed for the desktop's menu, compiled in.
#pragma once

#include <QIcon>

namespace orlune {

// The icon rendered at the sizes title bars, task bars and switchers ask for (rendered here
// rather than through Qt's SVG icon plugin, which a system may lack); empty, with a logged
// warning, if the resource cannot be drawn.
QIcon application_icon();

} // namespace orlune
