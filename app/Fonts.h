#pragma once

namespace kelvara {

// The windows are laid out for Tahoma. Where the system has none, Wine's metric-compatible
// Tahoma (Debian's fonts-wine) is loaded for this program; failing that, Qt falls back
// to a near face.
void loadTahomaIfMissing();

} // namespace kelvara
