/*
 * Constructor and destructor are defined where IniFile is complete, which the unique_ptr member
 * needs to delete it.
 */
#include "settings/Session.h"
#include "settings/IniFile.h"

Session::Session() = default;
Session::~Session() = default;
