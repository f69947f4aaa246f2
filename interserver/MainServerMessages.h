// The messages between this server and the network's main server: what the
// sending operations put into each frame, and the readers that apply each
// incoming message to the users online, the channels, the games and the user
// database. InstallMainServerMessages connects them to the parts of the server
// (the hooks of the users online, the accounts, the channels, the games and the
// commands, and the readers of the link); RemoveMainServerMessages takes them
// back. Every reader drops a record it cannot read with a log line.
#pragma once

void InstallMainServerMessages();
void RemoveMainServerMessages();
