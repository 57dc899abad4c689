#pragma once
// The boot loader's commands. Each answers 1 when the reply code is the expected one, else 0;
// all but Reboot refuse (0, nothing sent) while LinkOpen is 0.

namespace qx {

int Login(const char* user, const char* password);  // USER, PASS; 1 on 230 to PASS
int SetType(int mode);                              // 0 "TYPE A", 1 "TYPE I"; 200
int SetMedia(int medium);                           // 0 "MEDIA FLSH", 1 "MEDIA SDRM"; 200
int SetEnv(const char* name, const char* value);    // "SETENV name,value" or "SETENV name"; 200
int GetEnv(const char* name);                       // "GETENV name"; 200
int Reboot();                                       // "REBOOT"; always 1, no reply read

}  // namespace qx
