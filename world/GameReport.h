// The server's side of a game report: when a local ladder or team game closes
// with "Store Reports" on, every player goes into a fixed-size record (name,
// team, report text, address, result and record values) and the report
// library writes the report file from them.
#pragma once
#include "report/VelkReport.h"

#include <string>

class CGame;

// Points the games' report step at the report library.
void StartGameReports();

// Writes the game's report; does nothing while "Store Reports" is off.
void WriteGameReport(CGame& game);

// The record values of the game's product and mode of the named player, read
// from the account when the player is online; all zero otherwise.
void AccessPlayerStats(const CGame& game, const std::string& name, PlayerStats& block);
