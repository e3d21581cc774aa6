#pragma once
// The process-wide settings of the engine that tests change: the extra
// trusted certificate file, the cloud service's addresses, the node memory
// budget, the list of open clouds and the account cache's clock. A test that leaves one of them changed
// fails, and the setting is put back (see ProcessSettingsGuard).
class ProcessSettingsGuard;

namespace EngineSettings {
void addTo(ProcessSettingsGuard& guard);
}
