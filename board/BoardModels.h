#pragma once
// Puts the simulated board's devices behind the platform's driver table and HAL entry.
// The application's process calls it once before its entry routine; calling it again
// changes nothing.

namespace board {

void RegisterBoardModels();

}  // namespace board
