// Server events between this server and the main server (message 12): the
// senders behind the hooks of the chat commands, the users and the games
// (kicks, bans, announcements, the words the network answers, the
// administrator digest, game membership, game starts and game reports), and
// the reader that carries out what the main server passes on: kicks and bans
// of local users to "The Void", announcements, messages, game membership and
// starts, and the network administrator toggle. Kinds without a handler are
// logged and dropped. InstallServerEvents connects them to the link;
// RemoveServerEvents takes them back.
#pragma once

void InstallServerEvents();
void RemoveServerEvents();
