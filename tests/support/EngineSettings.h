#pragma once
// The process-wide settings of the engine that tests change: the extra
// trusted certificate file, the cloud service's addresses, the node memory
// budget, the list of open clouds, the request time bound and the account
// cache's clock. A test that leaves one of them changed fails, and the
// setting is put back (see ProcessSettingsGuard).
//
// The free-space source of the undo history is not among them: the engine
// offers no way to read it, only to call it.
class ProcessSettingsGuard;

namespace EngineSettings {
void addTo(ProcessSettingsGuard& guard);
}
