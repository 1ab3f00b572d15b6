// Carries the shared precompiled header; see zd_use_pch.
