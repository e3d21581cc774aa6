#pragma once
// The last step of opening a remote cloud (streamed or a cloud file), once
// its header and node table have come: the cloud joins the list, unless a
// reset or shutdown has begun since the open began. Such a stop closes every
// cloud; one added behind it, or while it waits for the engine lock, would
// outlive it or hand the host the id of a cloud it closes.

#include <memory>
#include <string>

class PointCloudFile;

// Takes the engine lock exclusively and adds the cloud (its id, or -1 when
// it did not load); -1 with a message when a stop has begun since the
// calling thread's RequestStop::Call began. Throws as addPointCloudLocked does.
int addRemoteCloud(std::shared_ptr<PointCloudFile> file, const std::wstring& name);
