#pragma once

namespace mevrak {

/// Asks that the calling thread run as soon as it wakes, ahead of ordinary
/// work on the machine (the lowest real-time priority), so a reading goes
/// out on the tick grid even when every core is busy. The thread never spins,
/// so it takes no time from others. Where the system does not allow it (no
/// privilege for it), nothing changes.
void preferPromptWakeups();

}  // namespace mevrak
