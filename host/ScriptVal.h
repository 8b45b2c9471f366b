#pragma once

// A value from the host's scripting side, handed to every operator's constructor. This
// host has no scripting, so it carries nothing; it keeps the constructor's shape.
struct ScriptVal {};
