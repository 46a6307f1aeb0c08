// What a parameters panel needs of the setup it edits: after every change
// made in the panel the setup counts as changed. The run configuration
// implements it; tests use a small recorder. No window toolkit here.
#ifndef ENGINE_PARAMS_MODIFIABLESETUP_H
#define ENGINE_PARAMS_MODIFIABLESETUP_H

class ModifiableSetup {
public:
    virtual ~ModifiableSetup() = default;
    virtual void SetModified(bool modified) = 0;
};

#endif
