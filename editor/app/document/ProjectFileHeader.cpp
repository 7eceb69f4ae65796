#include "editor/app/document/ProjectFileHeader.h"

void WriteProjectHeader(Archive& ar)
{
    ar << kProjectMagic << kProjectVersion << kProjectVersion;
    ar.SetObjectSchema(kProjectVersion);
}

ArchiveCause ReadProjectHeader(Archive& ar)
{
    // Each word is judged as soon as it is read, as the records are.
    uint32_t nMagic = 0, nVersion = 0, nSchema = 0;
    if (!ar.Read(nMagic))
        return ArchiveCause::EndOfFile;
    if (nMagic != kProjectMagic) {
        ar.Fail();
        return ArchiveCause::BadSchema;
    }
    if (!ar.Read(nVersion))
        return ArchiveCause::EndOfFile;
    if (nVersion > kProjectVersion) {
        ar.Fail();
        return ArchiveCause::BadSchema;
    }
    if (!ar.Read(nSchema))
        return ArchiveCause::EndOfFile;
    // A schema above ours would have the records take newer fields for the
    // ones they know.
    if (nSchema > kProjectVersion) {
        ar.Fail();
        return ArchiveCause::BadSchema;
    }
    ar.SetObjectSchema(nSchema);
    return ArchiveCause::None;
}
