// The bridge that carries the core's log records into Python's `logging`.
#pragma once

namespace quarvine::bind {

// Installs the bridge as the core's log sink, forwarding records up to debug level.
void install_log_bridge() noexcept;

}  // namespace quarvine::bind
