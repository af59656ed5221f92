"""Python access to the cameras driven by the kavrin SDK."""
