#pragma once

namespace tarq {

// The --probe-mcp mode: finds the MCP servers that the user's other tools list (no project's
// own files), connects the last listed one whose name contains "Roblox" (case-sensitive) and,
// once it leaves "Подключение…", logs its name, status, tool count and error on one line.
// Returns 0 when it is connected, 3 for any other state, 2 at once without output when no
// server is named so, and 4 when it is still connecting after limitMs. The server's process
// ends before this returns.
int runMcpProbe(int limitMs = 35000);

} // namespace tarq
