// Start-up wiring of the settings pages: the Me tab, the pages they open by class name, and the
// console's try-out pages.
#pragma once

void installSettingsWiring();
