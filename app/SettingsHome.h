// Where the window program keeps its settings (QSettings): under the organisation and the
// application "Kelvara". Earlier versions named no organisation, so Qt kept their settings
// under "Unknown Organization".
#pragma once

namespace kelvara {

inline constexpr const char* OrganizationName = "Kelvara";

// Names the organisation and the application; before any QSettings is made.
void setSettingsNames();

// Moves the settings an earlier version kept under "Unknown Organization" to the settings of
// today, once: a key already set today is kept, the old file is removed after the new one is
// written. Nothing is removed when the new settings cannot be written.
void moveSettingsOfUnknownOrganization();

} // namespace kelvara
