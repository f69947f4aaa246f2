// For tests that start the whole server in the test process: free loopback
// ports for every listener, and the world put back as it was after the run.
#pragma once

// Sets VELK_GAME_PORT and the Westwood port variables to unused ports.
void UseUnusedServerPorts();
// Clears those variables, every server global and every hook the start-up set.
void ResetServerWorld();
