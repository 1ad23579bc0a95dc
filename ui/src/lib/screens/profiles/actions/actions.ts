// What the Profiles screen's buttons, cells and menus do. The page draws them
// and calls these; the row and bulk actions, the dialogs and the importer
// provide them. A missing action leaves its control inert.

import type { ProfileRow } from '../table/rows';

export type ProfileActions = {
  start: (row: ProfileRow) => void;
  stop: (row: ProfileRow) => void;
  rotate: (row: ProfileRow) => void;
  check: (row: ProfileRow) => void;
  changeProxy: (row: ProfileRow) => void;
  setStatus: (row: ProfileRow, statusId: number | null) => void;
  // Resolves to whether the change was stored.
  toggleMcp: (row: ProfileRow, enabled: boolean) => Promise<boolean>;
  edit: (row: ProfileRow) => void;
  editNotes: (row: ProfileRow) => void;
  duplicate: (row: ProfileRow) => void;
  delete: (row: ProfileRow) => void;
  // The narrowed set's Start and Stop: the rows the facets leave.
  startMany: (rows: ProfileRow[]) => void;
  stopMany: (rows: ProfileRow[]) => void;
  stopAll: () => void;
  importProfiles: () => void;
  newProfile: () => void;
};

const inert = () => {};

export function withDefaults(given: Partial<ProfileActions>): ProfileActions {
  return {
    start: inert,
    stop: inert,
    rotate: inert,
    check: inert,
    changeProxy: inert,
    setStatus: inert,
    toggleMcp: async () => false,
    edit: inert,
    editNotes: inert,
    duplicate: inert,
    delete: inert,
    startMany: inert,
    stopMany: inert,
    stopAll: inert,
    importProfiles: inert,
    newProfile: inert,
    ...given,
  };
}
