"""Shared test support: work stacks, records and kernel calls by number."""
