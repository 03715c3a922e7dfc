// The dial-up installer's dialog templates, registered once.
#pragma once

void DialprepAddResources();
