# Mozilla User Preferences
user_pref("mail.server.server2.hostname", "127.0.0.1");
user_pref("mail.server.server2.port", 110);
user_pref("mail.server.server2.userName", "old");
user_pref("mail.server.server2.userNameHint", "old");
