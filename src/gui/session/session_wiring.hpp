// Plugs the ports panel, the automat settings and the Tavren relay panel into a window, so its
// menu items and the shortcuts M, A and G open the real windows.
#pragma once

namespace orlune {

class MainWindow;

void install_automat_and_port_panels(MainWindow& window);

} // namespace orlune
