/*
 * Defines Session's constructor and destructor here, where IniFile is complete, as its unique_ptr
 * needs.
 */
#include "app/Session.h"
#include "app/IniFile.h"

Session::Session() = default;
Session::~Session() = default;
