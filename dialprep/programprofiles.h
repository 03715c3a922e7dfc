// The program profiles: when the wizard has finished, the connection it made is handed to the
// programs that use it by writing their per-user settings (through the application's profile
// functions, so under HKEY_CURRENT_USER\Software\<key>\<profile>\<section>):
//   "QTK Kelvo"/"kelvo", "Brenmoor, LLC"/"QTK Kelvo" (the mail program) and
//   "Ulvar Quillmere"/"tamvorp" (the weather program): the gateway profile;
//   "QTK Drevik"/"Drevik": the satellite monitor's, the port as a number;
//   "Brenmoor, LLC"/"QTK Drevik": the satellite monitor's, the port as "COMn";
//   "QTK Vedrup"/"Vedrup": the Pactor monitor's.
// Every writer does nothing when the chosen modem is not one of the modem table: a run that
// made no entry, or made one for another modem, writes nothing.
#pragma once

// Each on the application's current profile. Registry failures are not reported.
void WriteGatewayProfile();
void WriteMonitorProfile();
void WriteMonitorPortProfile();
void WritePactorMonitorProfile();

// The six steps after a finished wizard, in order; the application's profile key and name
// are put back afterwards.
void WriteProgramProfiles();
